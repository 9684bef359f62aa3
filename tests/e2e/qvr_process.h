// Running qvr-import as a child process in a sandbox of its own: temporary,
// runtime, configuration and state directories under one test directory, so
// runs in parallel never share a lock file, a log directory or a profile.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace Talvex::E2E {

class Sandbox {
public:
    Sandbox();
    // A sandbox of its own for temporary and runtime files (so the single-
    // instance lock lets it run beside `home`'s), with the configuration and
    // state directories of `home`: the same user's second import.
    explicit Sandbox(const Sandbox& home, bool sharedHome);
    const std::string& Root() const { return dir_.Path(); }
    std::string Write(const std::string& name, const std::string& content) const { return dir_.Write(name, content); }
    // The log directory qvr-import uses in the sandbox ($XDG_STATE_HOME/talvex).
    std::string LogDirectory() const { return home_ + "/state/talvex"; }
    // Every file of the log directory, those in the dump folders included.
    std::vector<std::string> LogDirectoryFiles() const;
    // The command-line log (the one without a PST in its name), "" if none.
    std::string CommandLineLog() const;
    std::vector<std::string> Environment() const;

private:
    TestSupport::TempDir dir_;
    std::string home_;  // holds config/ and state/
};

struct RunResult {
    int exitStatus = -1;  // -1: ended by a signal
    int signal = 0;
    std::string output;  // standard output and standard error
};

// Runs qvr-import with `arguments` in `workingDirectory`, standard input from /dev/null.
RunResult RunQvrImport(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                       const std::string& workingDirectory = "");

// Starts qvr-import without waiting; returns its process id.
int StartQvrImport(const Sandbox& sandbox, const std::vector<std::string>& arguments);
RunResult WaitQvrImport(int pid, const Sandbox& sandbox);

// qvr-import on a pseudo-terminal, as a user at a terminal runs it: what it
// draws is read back, keys (Ctrl-C is "\x03") are typed into it.
class TerminalRun {
public:
    TerminalRun(const Sandbox& sandbox, const std::vector<std::string>& arguments);
    ~TerminalRun();
    // Reads until `text` has been shown or `timeoutMs` passed; true when shown.
    bool WaitFor(const std::string& text, int timeoutMs = 30000);
    void Type(const std::string& keys);
    // Reads to the end and waits for the process.
    RunResult Finish(int timeoutMs = 60000);
    int Pid() const { return pid_; }
    // Whether the terminal echoes what is typed (after a prompt without echo, it must again).
    bool EchoOn() const;
    const std::string& Screen() const { return screen_; }

private:
    bool ReadSome(int timeoutMs);
    int pid_ = -1;
    int master_ = -1;
    std::string screen_;
};

using TestSupport::ReadFile;

}  // namespace Talvex::E2E
