// FILETIME values (100-nanosecond ticks since 1601-01-01 UTC), the clock the
// message store keeps its times on, to and from seconds since 1970.
#pragma once

#include <chrono>
#include <cstdint>

namespace Talvex::Time {

inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01
inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;

// Whole seconds, rounded down.
constexpr int64_t FileTimeToSeconds(int64_t fileTime) {
    const int64_t ticks = fileTime - kFileTimeUnixEpoch;
    return ticks / kFileTimeTicksPerSecond - (ticks % kFileTimeTicksPerSecond < 0);
}
constexpr int64_t SecondsToFileTime(int64_t seconds) { return seconds * kFileTimeTicksPerSecond + kFileTimeUnixEpoch; }

inline uint64_t FileTimeNow() {
    using namespace std::chrono;
    const auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<uint64_t>(kFileTimeUnixEpoch + ticks);
}

}  // namespace Talvex::Time
