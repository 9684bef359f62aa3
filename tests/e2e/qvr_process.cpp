/*
 * Runs qvr-import as a child process whose temporary, runtime, configuration and state directories
 * all point into a Sandbox. A Sandbox lays out those directories and builds the child's
 * environment from the parent's. Spawn and WaitQvrImport run the program with standard input from
 * /dev/null and collect its output from a file. TerminalRun runs it on a pseudo-terminal instead
 * and gathers everything read from the master side into screen_. Each TerminalRun is created, then
 * driven by WaitFor and Type, and ended with Finish or its destructor.
 */
#include "qvr_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>

// The parent's environment, copied by Environment with the sandboxed variables replaced.
extern char** environ;

namespace Talvex::E2E {

namespace fs = std::filesystem;

// home_ is initialised from dir_, so this relies on dir_ being declared before home_. Both the
// per-run and the lasting directories then sit under the same root.
Sandbox::Sandbox() : home_(dir_.Path()) {
    for (const char* sub : {"tmp", "run", "config", "state"}) fs::create_directory(Root() + "/" + sub);
    // XDG_RUNTIME_DIR is expected to be accessible only by its owner, hence mode 0700.
    fs::permissions(Root() + "/run", fs::perms::owner_all, fs::perm_options::replace);
}

// Only tmp and run are created here, because config and state live under the shared home_.
Sandbox::Sandbox(const Sandbox& home, bool) : home_(home.home_) {
    for (const char* sub : {"tmp", "run"}) fs::create_directory(Root() + "/" + sub);
    fs::permissions(Root() + "/run", fs::perms::owner_all, fs::perm_options::replace);
}

std::vector<std::string> Sandbox::LogDirectoryFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    // Passing the error code means a log directory that does not exist yet yields an empty list
    // instead of throwing.
    for (const auto& entry : fs::recursive_directory_iterator(LogDirectory(), ec))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
}

std::string Sandbox::CommandLineLog() const {
    for (const std::string& file : LogDirectoryFiles())
        if (fs::path(file).filename().string().rfind("ZudIdezadIzu__", 0) == 0) return file;
    return "";
}

std::vector<std::string> Sandbox::Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Inherited values of the variables set below are dropped, so each appears exactly once.
        // For example, TMPDIR=/tmp is replaced by TMPDIR=<root>/tmp.
        if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_STATE_HOME=", 0) == 0 ||
            entry.rfind("TALVEX_REGISTRY=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("TMPDIR=" + Root() + "/tmp");
    env.push_back("XDG_RUNTIME_DIR=" + Root() + "/run");
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/config");
    env.push_back("XDG_STATE_HOME=" + home_ + "/state");
    env.push_back("TALVEX_REGISTRY=" + home_ + "/config/registry.reg");
    return env;
}

namespace {

// In the child: becomes qvr-import with `arguments` in `environment`.
[[noreturn]] void ExecQvrImport(const std::vector<std::string>& arguments, std::vector<std::string>& environment) {
    // argv[0] is the program path. The pointers borrow the caller's strings, which must stay alive
    // until execve.
    std::vector<char*> argv{const_cast<char*>(QVR_IMPORT_PATH)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(QVR_IMPORT_PATH, argv.data(), envp.data());
    // Reached only if execve fails. _exit skips atexit handlers and stdio flushing inherited from
    // the test process.
    _exit(127);
}

// The environment and output path are built before fork. The output file is truncated on every
// spawn, so two concurrent spawns in one sandbox share it.
int Spawn(const Sandbox& sandbox, const std::vector<std::string>& arguments, const std::string& workingDirectory) {
    std::vector<std::string> env = sandbox.Environment();
    std::string outputPath = sandbox.Root() + "/output.txt";
    pid_t pid = fork();
    // The parent returns the child's pid, or -1 if fork failed.
    if (pid != 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    // Standard output and standard error share one descriptor, so their writes interleave in the
    // order they happen.
    dup2(out, 2);
    // Exit code 126 tells a failed chdir apart from a failed execve (127).
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    ExecQvrImport(arguments, env);
}

}  // namespace

int StartQvrImport(const Sandbox& sandbox, const std::vector<std::string>& arguments) {
    return Spawn(sandbox, arguments, "");
}

// exitStatus stays -1 when the child was killed by a signal. The output file is read only after
// the child has been reaped, so it is complete.
RunResult WaitQvrImport(int pid, const Sandbox& sandbox) {
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.output = ReadFile(sandbox.Root() + "/output.txt");
    return result;
}

RunResult RunQvrImport(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                       const std::string& workingDirectory) {
    return WaitQvrImport(Spawn(sandbox, arguments, workingDirectory), sandbox);
}

// The child gets a 24x80 terminal. The environment is built before forkpty, so the child only has
// to exec.
TerminalRun::TerminalRun(const Sandbox& sandbox, const std::vector<std::string>& arguments) {
    std::vector<std::string> env = sandbox.Environment();
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) ExecQvrImport(arguments, env);
}

TerminalRun::~TerminalRun() {
    if (master_ >= 0) close(master_);
    // A waitpid with WNOHANG returning 0 means the child is still running: it is killed and reaped
    // so no zombie is left. Finish sets pid_ to -1, which skips this.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Returns false on a poll timeout or end of data. Each call appends at most 4096 bytes to screen_.
bool TerminalRun::ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the child has closed its side
    screen_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool TerminalRun::WaitFor(const std::string& text, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole of screen_ is searched, so text that was shown before the call counts at once.
    // Each wait is capped at 200 ms; for example, with 130 ms left the poll waits 130 ms.
    while (screen_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        ReadSome(static_cast<int>(std::min<int64_t>(left, 200)));
    }
    return true;
}

bool TerminalRun::EchoOn() const {
    termios modes{};
    return tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// A single write; a short or failed write is not reported to the caller.
void TerminalRun::Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
}

RunResult TerminalRun::Finish(int timeoutMs) {
    RunResult result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Output is drained until 50 ms pass without data before each exit check, so a child with
        // much to draw is not stalled on a full terminal. The deadline is therefore only checked
        // after a quiet spell.
        while (ReadSome(50)) {}
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
    }
    // Picks up anything written just before the child exited.
    while (ReadSome(50)) {}
    // The child has been reaped, so the destructor must not signal or wait for this pid again.
    pid_ = -1;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.output = screen_;
    return result;
}

}  // namespace Talvex::E2E
