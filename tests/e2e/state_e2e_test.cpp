// What qvr-import keeps between runs lives in $XDG_STATE_HOME/talvex, not in
// the temporary directory: a wiped /tmp must not make the next run import
// everything again, progress logs of earlier versions are taken over, and no
// run writes over the log or the dumps of another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;

const std::string kSample = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";
constexpr size_t kSampleMails = 14;

mode_t Mode(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> ProgressLogs(const std::string& directory) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec))
        if (entry.path().extension() == ".status") found.push_back(entry.path().string());
    return found;
}

// The configuration that imports the sample PST into user@example.com on `sim`.
std::string SampleConfig(const Sandbox& box, const Sim::SimServer& sim, const std::string& options = "") {
    ConfigParts parts;
    parts.port = sim.Port();
    parts.psts = {kSample};
    parts.options = options;
    return box.Write("import.xml", ConfigXml(parts));
}

size_t Stored(const Sim::SimServer& sim) { return Mailbox(sim.State(), "user@example.com").at("messages").size(); }

TEST(StateE2E, ProgressSurvivesAWipedTemporaryDirectory) {
    auto sim = StartSim();
    Sandbox box;
    const std::string config = SampleConfig(box, *sim);
    RunResult first = RunQvrImport(box, {"-NoPause", config});
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    ASSERT_EQ(Stored(*sim), kSampleMails);

    EXPECT_EQ(Mode(box.LogDirectory()), 0700u);
    const auto logs = ProgressLogs(box.LogDirectory());
    ASSERT_EQ(logs.size(), 1u);
    for (const std::string& file : box.LogDirectoryFiles()) EXPECT_EQ(Mode(file), 0600u) << file;
    EXPECT_TRUE(fs::is_empty(box.Root() + "/tmp")) << "nothing lasting in the temporary directory";

    // A reboot or a /tmp clean-up.
    fs::remove_all(box.Root() + "/tmp");
    fs::create_directory(box.Root() + "/tmp");
    RunResult second = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(Stored(*sim), kSampleMails) << "the second run imported again";
}

TEST(StateE2E, ProgressLogOfAnEarlierVersionIsUsedAndMoved) {
    auto sim = StartSim();
    Sandbox box;
    const std::string config = SampleConfig(box, *sim);
    ASSERT_EQ(RunQvrImport(box, {"-NoPause", config}).exitStatus, 0);
    ASSERT_EQ(Stored(*sim), kSampleMails);

    // Where earlier versions kept it: $TMPDIR/RIDORIImportWizard.
    const std::string old = box.Root() + "/tmp/RIDORIImportWizard";
    fs::create_directory(old);
    fs::permissions(old, fs::perms::owner_all, fs::perm_options::replace);
    const std::string progress = ProgressLogs(box.LogDirectory()).at(0);
    const std::string name = fs::path(progress).filename().string();
    fs::rename(progress, old + "/" + name);
    fs::remove_all(box.LogDirectory());

    RunResult second = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(Stored(*sim), kSampleMails) << "the old progress log was not used";
    EXPECT_TRUE(fs::exists(box.LogDirectory() + "/" + name));
    EXPECT_FALSE(fs::exists(old + "/" + name));
    EXPECT_NE(ReadFile(box.CommandLineLog()).find("Progress log " + name + " moved from " + old), std::string::npos);
}

TEST(StateE2E, EachRunKeepsItsOwnLogAndDumps) {
    // One mail is refused every time, and failed items are dumped.
    auto sim = StartSim(R"(, "faults": {"failMarkers": [{"marker": "Multiple attachments"}]})");
    Sandbox box;
    const std::string config = SampleConfig(box, *sim, "<messageLogging>1</messageLogging>");
    // Two runs, most likely in the same second.
    EXPECT_EQ(RunQvrImport(box, {"-NoPause", config}).exitStatus, 3);
    EXPECT_EQ(RunQvrImport(box, {"-NoPause", config}).exitStatus, 3);

    std::set<std::string> logs, dumpFolders;
    for (const auto& entry : fs::directory_iterator(box.LogDirectory())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ZudIdezadIzu__", 0) != 0) continue;
        if (entry.is_directory()) dumpFolders.insert(name);
        else logs.insert(name.substr(0, name.size() - 4));
    }
    EXPECT_EQ(logs.size(), 2u);
    EXPECT_EQ(dumpFolders, logs) << "each run's dumps in a folder named after its log";
    for (const std::string& folder : dumpFolders) {
        size_t msgFiles = 0;
        for (const auto& entry : fs::directory_iterator(box.LogDirectory() + "/" + folder))
            msgFiles += entry.path().extension() == ".msg";
        EXPECT_GE(msgFiles, 1u) << folder;
    }
}

}  // namespace
}  // namespace Talvex::E2E
