// Peak resident memory of this process, for measuring how far one piece of
// work raises it (Linux: VmHWM, reset through clear_refs).
#pragma once

#include <fstream>
#include <string>

namespace Talvex::Platform::Msg::PeakMemory {

// kB; -1 when unknown.
inline long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Makes the peak the current resident size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace Talvex::Platform::Msg::PeakMemory
