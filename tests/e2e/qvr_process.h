// Running qvr-import as a child process in a sandbox of its own: temporary,
// runtime and configuration directories under one test directory, so runs in
// parallel never share a lock file, a log directory or a profile.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace Talvex::E2E {

class Sandbox {
public:
    Sandbox();
    const std::string& Root() const { return dir_.Path(); }
    std::string Write(const std::string& name, const std::string& content) const { return dir_.Write(name, content); }
    // Every file of the log directory.
    std::vector<std::string> LogDirectoryFiles() const;
    // The command-line log (the one without a PST in its name), "" if none.
    std::string CommandLineLog() const;
    std::vector<std::string> Environment() const;

private:
    TestSupport::TempDir dir_;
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

using TestSupport::ReadFile;

}  // namespace Talvex::E2E
