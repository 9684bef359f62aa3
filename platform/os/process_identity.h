// Naming a process so that the name still means that process later: its id
// alone may be given to another process once it has ended, so the id goes
// with the process's start time (since boot) and the boot it ran in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Talvex::Os {

struct ProcessIdentity {
    pid_t pid = 0;
    uint64_t startTicks = 0;  // field 22 of /proc/<pid>/stat
    std::string bootId;       // /proc/sys/kernel/random/boot_id
    bool operator==(const ProcessIdentity&) const = default;
};

// This process.
ProcessIdentity CurrentProcess();

// The process that has `pid` now; nullopt when there is none (or /proc
// cannot tell).
std::optional<ProcessIdentity> ProcessWithId(pid_t pid);

// Whether the process `who` still runs: a process with its id exists and
// started when it did, in the same boot. Without /proc only the id can be
// checked, and an existing id is taken for the process.
bool IsRunning(const ProcessIdentity& who);

}  // namespace Talvex::Os
