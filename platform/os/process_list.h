// Whether a process of a given name runs (e.g. "OUTLOOK.EXE" under Wine).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Talvex::Os {

// Names of the running processes: the kernel's command name and the file
// name of argv[0] (after its last '/' or '\'), per process.
std::vector<std::string> RunningProcessNames();

// Case-insensitive comparison against RunningProcessNames.
bool IsProcessRunning(std::string_view name);

}  // namespace Talvex::Os
