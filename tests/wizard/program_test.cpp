// qvr-import-wizard as a program: one instance per user, and the crash
// handling its start-up installs, both at start and in the middle of an
// import (the statistics block of the import reaches its log).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/startup.h"
#include "core/catalog.h"
#include "core/log_directory.h"
#include "tests/wizard/wizard_support.h"

namespace Talvex::WizardTest {
namespace {

namespace fs = std::filesystem;

// The program in a sandbox of its own, message boxes written to standard error.
class WizardProcess {
public:
    explicit WizardProcess(const std::string& root, const std::vector<std::string>& extraEnvironment = {})
        : root_(root) {
        for (const char* sub : {"/tmp", "/run", "/config"}) mkdir((root + sub).c_str(), 0700);
        environment_ = {"TMPDIR=" + root + "/tmp",
                        "XDG_RUNTIME_DIR=" + root + "/run",
                        "XDG_CONFIG_HOME=" + root + "/config",
                        "TALVEX_REGISTRY=" + root + "/config/registry.reg",
                        "QT_QPA_PLATFORM=offscreen",
                        "TALVEX_TEST_MESSAGES=stderr",
                        "LANG=C.UTF-8",
                        "PATH=/usr/bin:/bin"};
        environment_.insert(environment_.end(), extraEnvironment.begin(), extraEnvironment.end());
    }
    pid_t Start(const std::string& errorFile) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            std::vector<char*> env;
            for (std::string& e : environment_) env.push_back(e.data());
            env.push_back(nullptr);
            char* args[] = {const_cast<char*>(QVR_IMPORT_WIZARD_PATH), nullptr};
            execve(args[0], args, env.data());
            _exit(127);
        }
        return pid;
    }
    // Waits up to `seconds`; the wait status, or -1 when it still runs.
    static int Wait(pid_t pid, int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    std::string LockFile() const { return root_ + "/run/" + App::kInstanceMutexName + ".lock"; }
    std::string LogDirectory() const { return root_ + "/tmp/" + kLogDirectoryName; }

private:
    std::string root_;
    std::vector<std::string> environment_;
};

bool LockHeldByAnother(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    return found;
}

TEST(WizardProgramTest, SecondInstanceShowsTheMessageAndLeavesTheFirstAlone) {
    TestSupport::TempDir dir;
    WizardProcess program(dir.Path());
    const pid_t first = program.Start(dir.Path() + "/first.err");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LockHeldByAnother(program.LockFile()); }, 20000))
        << TestSupport::ReadFile(dir.Path() + "/first.err");

    const pid_t second = program.Start(dir.Path() + "/second.err");
    const int status = WizardProcess::Wait(second, 20);
    ASSERT_NE(status, -1) << "the second copy ends by itself";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(TestSupport::ReadFile(dir.Path() + "/second.err"),
              "Error: QVR Import Wizard for Outlook is running in another process.\n");
    EXPECT_EQ(WizardProcess::Wait(first, 0), -1) << "the first copy still runs";
    kill(first, SIGTERM);
    WizardProcess::Wait(first, 10);
}

TEST(WizardProgramTest, CrashAtStartWritesTheDumpAndTellsWhere) {
    TestSupport::TempDir dir;
    WizardProcess program(dir.Path(), {"TALVEX_TEST_CRASH=startup"});
    const pid_t pid = program.Start(dir.Path() + "/crash.err");
    const int status = WizardProcess::Wait(pid, 30);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_EQ(FilesStartingWith(program.LogDirectory(), "TalvexCore_").size(), 1u);
    const std::string said = TestSupport::ReadFile(dir.Path() + "/crash.err");
    EXPECT_NE(said.find("Runtime Error: The application has requested the Runtime to terminate it in an unusual way."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(program.LogDirectory()), std::string::npos) << said;
}

// A fault on the import's thread, in the wizard with the program's crash
// reporting: the child of a death test runs the import and crashes at its
// third item; the parent looks at what it left.
class WizardCrashTest : public WizardTest {};

TEST_F(WizardCrashTest, CrashDuringAnImportWritesTheDumpAndTheStatisticsBlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start; the directory is handed
    // down so both look at the same one.
    if (!getenv("WIZARD_CRASH_DIR")) setenv("WIZARD_CRASH_DIR", (dir_.Path() + "/crash").c_str(), 1);
    const std::string crashDir = getenv("WIZARD_CRASH_DIR");
    EXPECT_EXIT(
        {
            mkdir(crashDir.c_str(), 0700);
            Params().logDirectory = crashDir;
            App::InstallCrashReporting(Params(), [](const std::string&, const std::string&) {});
            setenv("TALVEX_TEST_CRASH", "item:3", 1);
            StartSim();
            const std::string pst = dir_.Path() + "/ten.pst";
            WriteMailPst(pst, 10);
            StartImport(pst);
            WaitForCompletion(30000);
            std::exit(0);  // reached only when the fault did not happen
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    unsetenv("WIZARD_CRASH_DIR");
    EXPECT_EQ(FilesStartingWith(crashDir, "TalvexCore_").size(), 1u);
    const std::vector<std::string> logs = FilesStartingWith(crashDir, "ZudIdezadIzu_ten_");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = TestSupport::ReadFile(logs[0]);
    const size_t block = log.find("(MI):     Import stats\n");
    ASSERT_NE(block, std::string::npos) << log;
    EXPECT_NE(log.find("(MI):     Number of items attempted", block), std::string::npos);
    EXPECT_NE(log.find("CORE: Generated core dump: " + crashDir + "/TalvexCore_"), std::string::npos);
}

}  // namespace
}  // namespace Talvex::WizardTest
