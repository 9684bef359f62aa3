// A time zone described the way Windows and the PST describe one: a standard
// and a daylight offset and, when the zone keeps daylight time, the two yearly
// changes as "week N of month M, weekday D, at hh:mm:ss" (week 5 = the last
// such weekday of the month). The change into daylight time is given in the
// standard wall clock, the change back in the daylight wall clock. One rule
// holds for every year; a zone whose rules changed over the years is described
// by the rule of the years in question.
//
// Times are seconds since 1970 as in local_zone.h; the same reading of skipped
// and repeated wall times applies (a skipped one moves past the change, a
// repeated one is its earlier instant).
#pragma once

#include <cstdint>

namespace Talvex::Time {

struct TransitionRule {
    int32_t week = 0;     // 1..4, 5 = last
    int32_t weekday = 0;  // 0 = Sunday .. 6
    int32_t month = 0;    // 1..12; 0 in the standard rule: no daylight time
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    bool operator==(const TransitionRule&) const = default;
};

struct RuleZone {
    int32_t standardOffset = 0;  // minutes east of UTC
    int32_t daylightOffset = 0;
    TransitionRule toStandard;
    TransitionRule toDaylight;

    bool HasDaylight() const { return toStandard.month != 0; }
    // Offsets within a day of UTC and, with daylight time, both rules within
    // their ranges. The conversions below expect a valid zone.
    bool Valid() const;

    bool IsDaylightAt(int64_t utc) const;
    // Seconds east of UTC at `utc`.
    int32_t OffsetAt(int64_t utc) const;
    int64_t UtcToWall(int64_t utc) const { return utc + OffsetAt(utc); }
    int64_t WallToUtc(int64_t wall) const;
    // The wall time of a change in `year` (the change's own wall clock).
    static int64_t ChangeWall(const TransitionRule& rule, int64_t year);
};

}  // namespace Talvex::Time
