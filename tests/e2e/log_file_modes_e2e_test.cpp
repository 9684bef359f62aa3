// What the importer writes into its log directory (logs, progress logs,
// request and response dumps, whole messages, failed items as .msg) can be
// read by its owner alone, whatever the umask it was started with.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;

// Sets the umask for the processes a test starts, and restores it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

private:
    mode_t old_;
};

TEST(LogFileModesE2E, EveryFileIs0600AndEveryDirectory0700) {
    // Refused mails are dumped (request, response, the message, the item as
    // .msg); a dropped request leaves its own dump (a dropped upload may,
    // when its retries fail too).
    auto sim = StartSim(
        R"(, "faults": {"failMarkers": [{"marker": "Multiple attachments"}], "closeUploadEvery": 4,
                         "closeRequestEvery": 9})");
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst"};
    parts.options = "<messageLogging>1</messageLogging>";
    const std::string config = box.Write("import.xml", ConfigXml(parts));
    {
        ScopedUmask open(0);
        const RunResult run = RunQvrImport(box, {"-NoPause", config});
        EXPECT_NE(run.exitStatus, -1) << run.output;
    }
    std::set<std::string> kinds;
    size_t files = 0;
    struct stat st {};
    ASSERT_EQ(lstat(box.LogDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << box.LogDirectory();
    for (const auto& entry : fs::recursive_directory_iterator(box.LogDirectory())) {
        const std::string path = entry.path().string();
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
            continue;
        }
        ++files;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        const std::string name = entry.path().filename().string();
        kinds.insert(name.find("-request.xml") != std::string::npos      ? "request"
                     : name.find("-response.xml") != std::string::npos   ? "response"
                     : name.find("RPCErrorRequest") != std::string::npos ? "failed request"
                     : name.rfind("upload_request", 0) == 0              ? "failed upload"
                                                                         : entry.path().extension().string());
    }
    // The dumps this run must have written are among the files checked.
    for (const char* kind : {".log", ".status", ".msg", ".eml", "request", "response", "failed request"})
        EXPECT_TRUE(kinds.count(kind)) << "no " << kind << " file was written; " << files << " files";
}

}  // namespace
}  // namespace Talvex::E2E
