// Starting and stopping the real servers the directory tests talk to.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace Talvex::Fixture {

// Starts `argv` with standard output and error appended to `logFile`; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile);
// Runs `argv` to its end; true when it exited with status 0.
bool Run(const std::vector<std::string>& argv, const std::string& logFile);
// SIGTERM, then waits for the child.
void Stop(pid_t pid);

// A port on 127.0.0.1 that nothing listens on right now.
int FreeTcpPort();
int FreeUdpPort();
// Polls until something accepts TCP connections on 127.0.0.1:port.
bool WaitForTcpPort(int port, int timeoutMs);
// Polls until `file` holds `text`.
bool WaitForText(const std::string& file, const std::string& text, int timeoutMs);

using TestSupport::ReadFile;
using TestSupport::TempDir;

void WriteFile(const std::string& path, const std::string& content);

}  // namespace Talvex::Fixture
