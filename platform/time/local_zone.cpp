/*
 * Answers local-time questions by asking the C library's localtime_r about single instants.
 * LocalStateAt is the single probe. UtcToLocal adds its offset, and LocalToUtc tries the offsets
 * from a day either side of the wall time. LocalTransitions steps through a range four hours at a
 * time and bisects with FirstChange wherever the state differs. LocalZoneName does not probe; it
 * tries TZ, the /etc/localtime link, /etc/timezone and tzname in turn.
 */
#include "platform/time/local_zone.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace Talvex::Time {
namespace {

constexpr int64_t kScanStep = 4 * 3600;
constexpr int64_t kDay = 86400;

// Two missing states count as equal, so a stretch the C library cannot represent is not reported
// as a change.
bool SameState(const std::optional<ZoneState>& a, const std::optional<ZoneState>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The first instant in (low, high] whose state differs from `low`'s.
int64_t FirstChange(int64_t low, int64_t high) {
    const std::optional<ZoneState> start = LocalStateAt(low);
    // Keeps the invariant that low has the start state and high does not, and halves the gap until
    // they are one second apart.
    while (high - low > 1) {
        const int64_t mid = low + (high - low) / 2;
        if (SameState(LocalStateAt(mid), start)) low = mid;
        else high = mid;
    }
    return high;
}

std::string ZoneNameFromPath(const std::string& path) {
    const std::string marker = "zoneinfo/";
    const size_t at = path.rfind(marker);
    return at == std::string::npos ? std::string() : path.substr(at + marker.size());
}

}  // namespace

void ReloadLocalZone() { tzset(); }

std::optional<ZoneState> LocalStateAt(int64_t utc) {
    // Halving the int64 range keeps later arithmetic such as wall ± a day and utc + offset from
    // overflowing, before the value is narrowed to time_t.
    if (utc < LLONG_MIN / 2 || utc > LLONG_MAX / 2) return std::nullopt;
    const auto t = static_cast<std::time_t>(utc);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return ZoneState{static_cast<int32_t>(tm.tm_gmtoff), tm.tm_isdst > 0};
}

std::optional<int64_t> UtcToLocal(int64_t utc) {
    const auto state = LocalStateAt(utc);
    if (!state) return std::nullopt;
    return utc + state->offset;
}

std::optional<int64_t> LocalToUtc(int64_t wall) {
    // The offsets a day before and a day after cover both sides of any one
    // change near `wall`; a candidate is right when its own offset gives it.
    const auto before = LocalStateAt(wall - kDay);
    const auto after = LocalStateAt(wall + kDay);
    if (!before || !after) return std::nullopt;
    const int64_t early = wall - before->offset;
    const int64_t late = wall - after->offset;
    const auto earlyState = LocalStateAt(early);
    const auto lateState = LocalStateAt(late);
    // A candidate fits when converting it back gives the offset it was computed with. In a
    // repeated hour both fit, and the smaller UTC value is the earlier instant.
    const bool earlyFits = earlyState && earlyState->offset == before->offset;
    const bool lateFits = lateState && lateState->offset == after->offset;
    if (earlyFits && lateFits) return std::min(early, late);
    if (earlyFits) return early;
    if (lateFits) return late;
    // Skipped: read with the offset before the change.
    return early;
}

std::vector<ZoneTransition> LocalTransitions(int64_t from, int64_t to) {
    std::vector<ZoneTransition> out;
    std::optional<ZoneState> state = LocalStateAt(from);
    for (int64_t t = from; t < to;) {
        const int64_t next = std::min(t + kScanStep, to);
        const std::optional<ZoneState> nextState = LocalStateAt(next);
        if (!SameState(state, nextState)) {
            // The change lies in (t, next]; scanning resumes from it, so a second change in the
            // same step can still be found.
            const int64_t at = FirstChange(t, next);
            const auto before = LocalStateAt(at - 1);
            const auto after = LocalStateAt(at);
            // The change is recorded only when both sides are representable, but scanning
            // continues either way.
            if (before && after) out.push_back({at, *before, *after});
            state = LocalStateAt(at);
            t = at;
            continue;
        }
        state = nextState;
        t = next;
    }
    return out;
}

std::string LocalZoneName() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        // A leading ':' in TZ only marks an implementation-specific name and is dropped. A
        // non-path value is returned as it stands.
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (name.empty() || name[0] != '/') return name;
        if (std::string fromPath = ZoneNameFromPath(name); !fromPath.empty()) return fromPath;
    }
    char target[4096];
    // One byte is left free for the terminator, because readlink does not write one.
    const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (std::string fromPath = ZoneNameFromPath(target); !fromPath.empty()) return fromPath;
    }
    std::ifstream file("/etc/timezone");
    std::string line;
    if (std::getline(file, line) && !line.empty()) return line;
    tzset();
    // The last fallback is the C library's standard-time abbreviation, read after tzset refreshes
    // it.
    return tzname[0] && *tzname[0] ? tzname[0] : "UTC";
}

}  // namespace Talvex::Time
