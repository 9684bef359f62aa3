#include "platform/os/process_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/file_open.h"

namespace Talvex::Os {
namespace {

std::string BootId() {
    static const std::string id = [] {
        std::string text = ReadKernelFile("/proc/sys/kernel/random/boot_id");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

// Field 22 (starttime) of a /proc/<pid>/stat text. The command name (field
// 2) is in parentheses and may hold spaces and parentheses itself, so the
// fields are counted from the last ')'.
// A process that has ended but was not yet waited for (state Z or X) has
// none: it runs no more.
std::optional<uint64_t> StartTicks(const std::string& stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return std::nullopt;
    size_t at = close + 1;
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(stat.c_str() + at + 1, &end, 10);
    if (end == stat.c_str() + at + 1) return std::nullopt;
    return ticks;
}

}  // namespace

ProcessIdentity CurrentProcess() {
    const pid_t pid = ::getpid();
    if (auto self = ProcessWithId(pid)) return *self;
    return {pid, 0, BootId()};
}

std::optional<ProcessIdentity> ProcessWithId(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto ticks = StartTicks(ReadKernelFile("/proc/" + std::to_string(pid) + "/stat"));
    if (!ticks) return std::nullopt;
    return ProcessIdentity{pid, *ticks, BootId()};
}

bool IsRunning(const ProcessIdentity& who) {
    if (who.pid <= 0) return false;
    if (!BootId().empty() && !who.bootId.empty() && who.bootId != BootId()) return false;
    if (auto now = ProcessWithId(who.pid)) return who.startTicks == 0 || now->startTicks == who.startTicks;
    // No /proc entry: there is no such process, unless /proc is not there to ask.
    if (!ReadKernelFile("/proc/self/stat").empty()) return false;
    return ::kill(who.pid, 0) == 0 || errno == EPERM;
}

}  // namespace Talvex::Os
