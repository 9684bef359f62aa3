// A PST path an administrator got wrong: a named pipe, a device, a
// directory, a symbolic link loop, a file that cannot be read or is not
// there. Each is refused at once with the path and the reason, and the run
// ends with a status that says something went wrong; a FIFO must not block
// the run (the test's time limit catches a hang).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;

struct Case {
    std::string what;
    std::string path;
    std::string reason;
};

std::vector<Case> HostileCases(const Sandbox& box) {
    const std::string fifo = box.Root() + "/pipe.pst";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = box.Root() + "/loop.pst";
    EXPECT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const std::string directory = box.Root() + "/folder.pst";
    fs::create_directory(directory);
    std::vector<Case> cases = {
        {"FIFO", fifo, "FIFO"},
        {"character device", "/dev/zero", "character device"},
        {"directory", directory, "is a directory"},
        {"symbolic link loop", loop, std::strerror(ELOOP)},
        {"missing file", box.Root() + "/missing.pst", std::strerror(ENOENT)},
    };
    const std::string block = box.Root() + "/block.pst";
    if (mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        cases.push_back({"block device", block, "block device"});
    // Root reads a file of mode 000; the permission case is then covered by
    // the unit test of the open, which drops to an unprivileged user.
    if (geteuid() != 0) {
        const std::string locked = box.Write("locked.pst", "!BDN");
        EXPECT_EQ(chmod(locked.c_str(), 0), 0);
        cases.push_back({"unreadable file", locked, std::strerror(EACCES)});
    }
    return cases;
}

// The line of `output` that ends with `end` ("reason:path"), "" if none.
std::string LineEndingWith(const std::string& output, const std::string& end) {
    const size_t at = output.find(end + "\n");
    if (at == std::string::npos) return "";
    const size_t start = output.rfind('\n', at);
    return output.substr(start == std::string::npos ? 0 : start + 1, at + end.size() - (start + 1));
}

TEST(HostilePstPathE2E, EachIsRefusedWithThePathAndTheReason) {
    auto sim = StartSim();
    Sandbox box;
    for (const Case& c : HostileCases(box)) {
        SCOPED_TRACE(c.what);
        ConfigParts parts;
        parts.port = sim->Port();
        parts.psts = {c.path};
        const std::string config = box.Write("import.xml", ConfigXml(parts));
        for (const bool dryRun : {false, true}) {
            std::vector<std::string> arguments = {"-NoPause", config};
            if (dryRun) arguments.insert(arguments.begin() + 1, "--dry-run");
            const RunResult run = RunQvrImport(box, arguments);
            EXPECT_NE(run.exitStatus, 0) << run.output;
            const std::string line = LineEndingWith(run.output, ":" + c.path);
            EXPECT_NE(line.find(c.reason), std::string::npos) << run.output;
        }
    }
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
}

// The good PST after a bad one is still imported.
TEST(HostilePstPathE2E, TheNextPstIsImportedAfterAFifo) {
    auto sim = StartSim();
    Sandbox box;
    const std::string fifo = box.Root() + "/pipe.pst";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {fifo, TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst"};
    const RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_NE(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("FIFO (named pipe), not a file:" + fifo), std::string::npos) << run.output;
    EXPECT_GT(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u) << run.output;
}

}  // namespace
}  // namespace Talvex::E2E
