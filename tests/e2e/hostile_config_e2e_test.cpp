// qvr-import given a configuration path that names something other than a
// usable file: each ends at once with a message that says what it is, and a
// non-zero exit status, instead of waiting on a pipe or reading for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvr_process.h"

namespace Talvex::E2E {
namespace {

struct HostilePath {
    const char* what;
    std::string path;
    std::string message;
};

TEST(HostileConfigE2E, EachEndsWithItsMessage) {
    Sandbox box;
    const std::string fifo = box.Root() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = box.Root() + "/loop.xml";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const std::string unreadable = box.Write("unreadable.xml", "<QVRImport/>");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    std::vector<HostilePath> cases = {
        {"named pipe", fifo, "it is a named pipe (FIFO), not a regular file"},
        {"endless device", "/dev/zero", "it is a device, not a regular file"},
        {"directory", box.Root(), "it is a directory, not a file"},
        {"device", "/dev/null", "it is a device, not a regular file"},
        {"symbolic link loop", loop, "Too many levels of symbolic links"},
        {"nonexistent", box.Root() + "/none.xml", "No such file or directory"},
    };
    // The superuser may read it anyway: then it is a configuration without an Import element.
    cases.push_back({"unreadable", unreadable, geteuid() == 0 ? "No import node found" : "Permission denied"});
    for (const HostilePath& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = RunQvrImport(box, {"-NoPause", c.path});
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace Talvex::E2E
