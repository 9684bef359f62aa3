/*
 * Tests operating-system helpers: single-instance lock files, crash dumps and lookup of a running
 * process by name. The lock tests show that a second acquire fails while another object or process
 * holds the lock, that a killed holder's lock becomes free, that Adopt accepts only a descriptor
 * duplicated from the holder's, and that the name cannot place the lock file outside its
 * directory. The crash tests fork a child, crash it, and read the TalvexCore_ files its handler
 * left in a temporary directory. Each forked child ends in _exit or a signal, so it never runs on
 * in the test runner.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/os/crash_handler.h"
#include "platform/os/process_list.h"
#include "platform/os/single_instance.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Os {
namespace {

namespace fs = std::filesystem;

// Keeps paths whose file name starts with TalvexCore_ (rfind at 0 tests a prefix); a callback's
// .note file matches too, because it is named after its dump.
std::vector<std::string> Dumps(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("TalvexCore_", 0) == 0) found.push_back(entry.path());
    return found;
}

TEST(SingleInstanceTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    TestSupport::TempDir dir;
    SingleInstanceLock first, second;
    ASSERT_TRUE(first.Acquire(dir.Path(), "C6pl0pH1OUcmjWPl9vC5s@xB"));
    std::string error;
    // The error argument is optional; when it is given, it receives the reason for the refusal.
    EXPECT_FALSE(second.Acquire(dir.Path(), "C6pl0pH1OUcmjWPl9vC5s@xB", &error));
    EXPECT_NE(error.find("held by another process"), std::string::npos);
    first.Release();
    EXPECT_TRUE(second.Acquire(dir.Path(), "C6pl0pH1OUcmjWPl9vC5s@xB"));
}

TEST(SingleInstanceTest, LockOfAKilledProcessIsFree) {
    TestSupport::TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child takes the lock in a separate process and reports over the pipe, so the parent
    // waits until the lock is really held instead of racing it.
    pid_t child = fork();
    if (child == 0) {
        SingleInstanceLock lock;
        char ok = lock.Acquire(dir.Path(), "name") ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        // pause keeps the child, and with it the lock, alive until SIGKILL, so no cleanup of its
        // own can release it.
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    SingleInstanceLock mine;
    EXPECT_FALSE(mine.Acquire(dir.Path(), "name"));
    kill(child, SIGKILL);
    // Reaping the child makes sure it is gone before the lock is tried again.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.Acquire(dir.Path(), "name"));
}

// A helper process runs under its parent's lock through the descriptor it
// inherits; any other descriptor must not let it past a holder.
TEST(SingleInstanceTest, AdoptedLockIsTheHoldersOnly) {
    TestSupport::TempDir dir;
    SingleInstanceLock parent;
    ASSERT_TRUE(parent.Acquire(dir.Path(), "name"));
    // dup shares the holder's open file description, so this counts as the holder's own
    // descriptor.
    const int inherited = dup(parent.Descriptor());  // what a child process gets
    // A fresh open of the same file is a new description that holds nothing, so it must be refused
    // while the parent holds the lock.
    const int fresh = open(parent.Path().c_str(), O_RDWR | O_CLOEXEC);
    const std::string otherPath = dir.Write("other.lock", "");
    const int other = open(otherPath.c_str(), O_RDWR | O_CLOEXEC);
    struct Case {
        const char* name;
        int fd;
        bool adopted;
        const char* error;
    } cases[] = {
        {"inherited from the holder", inherited, true, ""},
        {"opened anew while another holds the lock", fresh, false, "held by another process"},
        {"open on another file", other, false, "is not open on this lock file"},
        {"not open at all", 999, false, "is not open on this lock file"},
        {"negative", -1, false, "is not open on this lock file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstanceLock child;
        std::string error;
        // For the adopted case the expected text is empty, and find of an empty string returns 0,
        // so any error text passes.
        EXPECT_EQ(child.Adopt(c.fd, dir.Path(), "name", &error), c.adopted) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The adopted copy is closed by now; the holder still holds the lock.
    SingleInstanceLock third;
    EXPECT_FALSE(third.Acquire(dir.Path(), "name"));
    // These two were refused, so the test still owns and closes them.
    close(fresh);
    close(other);
}

TEST(SingleInstanceTest, NameCannotLeaveTheDirectory) {
    TestSupport::TempDir dir;
    SingleInstanceLock lock;
    ASSERT_TRUE(lock.Acquire(dir.Path(), "../../escape"));
    // The "../" parts are not followed: the lock file sits directly in the given directory.
    EXPECT_EQ(fs::path(lock.Path()).parent_path(), fs::path(dir.Path()));
}

TEST(CrashDumpTest, FileNameHasDateAndTime) {
    std::tm t{};
    t.tm_year = 2013 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // The name is the prefix, then month, day and four-digit year, an underscore, then hour,
    // minute and second; tm_mon counts from 0, so month 0 is written as 01.
    EXPECT_EQ(CrashDumpFileName(t), "TalvexCore_01052013_070809.dmp");
}

// Writes the outcome it was given, as an integer, to a file named after the dump plus ".note".
void OnCrashNote(const CrashReport& report) {
    // Runs in the dying child: leave a trace for the parent.
    std::ofstream(std::string(report.dumpPath) + ".note") << static_cast<int>(report.outcome);
}

TEST(CrashDumpTest, SegmentationFaultLeavesADump) {
    TestSupport::TempDir dir;
    pid_t child = fork();
    if (child == 0) {
        InstallCrashHandler(dir.Path(), OnCrashNote);
        // volatile keeps the write through the null pointer from being optimised away, so the
        // fault really happens.
        volatile int* null = nullptr;
        *null = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    auto dumps = Dumps(dir.Path());
    ASSERT_EQ(dumps.size(), 2u);  // the dump and the callback's note
    // Directory order is unspecified, so the dump is whichever of the two does not end in ".note".
    std::string dump = dumps[0].ends_with(".note") ? dumps[1] : dumps[0];
    std::string text = TestSupport::ReadFile(dump);
    EXPECT_NE(text.find("signal: 11 (SIGSEGV)"), std::string::npos);
    EXPECT_NE(text.find("fault address: 0x"), std::string::npos);
    EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
    EXPECT_NE(text.find("memory map:\n"), std::string::npos);
    EXPECT_NE(text.find("[stack]"), std::string::npos);
    EXPECT_EQ(TestSupport::ReadFile(dump + ".note"), "0");
}

TEST(CrashDumpTest, UncaughtExceptionLeavesADumpWithItsText) {
    TestSupport::TempDir dir;
    pid_t child = fork();
    if (child == 0) {
        InstallCrashHandler(dir.Path(), nullptr);
        try {
            throw std::runtime_error("lost item 42");
        } catch (...) {
            // terminate is called inside the catch so the exception is still current and its text
            // can go into the dump; the abort that follows raises SIGABRT.
            std::terminate();
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    auto dumps = Dumps(dir.Path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(TestSupport::ReadFile(dumps[0]).find("reason: uncaught exception: lost item 42"), std::string::npos);
}

TEST(CrashDumpTest, TheSameFaultIsDumpedOnce) {
    TestSupport::TempDir dir;
    pid_t child = fork();
    if (child == 0) {
        InstallCrashHandler(dir.Path(), nullptr);
        char path[4096];
        int a = 0, b = 0;
        // The same signal and address twice gives AlreadyWritten the second time, while a
        // different address is written again.
        DumpOutcome first = WriteCrashDump(SIGSEGV, &a, "", path, sizeof path);
        DumpOutcome again = WriteCrashDump(SIGSEGV, &a, "", path, sizeof path);
        DumpOutcome otherAddress = WriteCrashDump(SIGSEGV, &b, "", path, sizeof path);
        bool ok = first == DumpOutcome::Written && again == DumpOutcome::AlreadyWritten &&
                  otherAddress == DumpOutcome::Written;
        // Assertions in the forked child would not reach the parent's results, so the child
        // reports through its exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessListTest, FindsThisProcessWhateverTheCase) {
    std::string comm = TestSupport::ReadFile("/proc/self/comm");
    // comm ends with a newline, which is dropped before the name is compared.
    comm.pop_back();
    std::string upper = comm;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Uppercasing every letter shows that the lookup ignores letter case.
    EXPECT_TRUE(IsProcessRunning(upper));
    EXPECT_FALSE(IsProcessRunning("no-such-process-name-xyz"));
}

}  // namespace
}  // namespace Talvex::Os
