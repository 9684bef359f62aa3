#include "platform/time/local_zone_rule.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/time/local_zone.h"
#include "platform/time/ole_date.h"

namespace Talvex::Time {
namespace {

// Far enough to reach the change on the other side of any daylight period.
constexpr int64_t kWindow = 400 * 86400;

bool IsFlip(const ZoneTransition& t) { return t.before.daylight != t.after.daylight; }

struct Offsets {
    int32_t standard;  // seconds
    int32_t daylight;
};

// The standard and daylight offsets of the stretch `utc` is in: taken from the
// change into or out of daylight time that bounds it, preferring the one
// before.
std::optional<Offsets> OffsetsAround(int64_t utc, const ZoneState& now, const std::vector<ZoneTransition>& all) {
    const ZoneTransition* previous = nullptr;
    const ZoneTransition* next = nullptr;
    for (const ZoneTransition& t : all) {
        if (t.at <= utc) previous = &t;
        else if (!next) next = &t;
    }
    for (const ZoneTransition* t : {previous, next}) {
        if (!t || !IsFlip(*t)) continue;
        const ZoneState& other = t == previous ? t->before : t->after;
        if (now.daylight) return Offsets{other.offset, now.offset};
        return Offsets{now.offset, other.offset};
    }
    return std::nullopt;
}

// The change between exactly these offsets in the given direction nearest to `utc`.
const ZoneTransition* NearestChange(int64_t utc, const Offsets& offsets, bool toDaylight,
                                    const std::vector<ZoneTransition>& all) {
    const ZoneTransition* best = nullptr;
    for (const ZoneTransition& t : all) {
        if (!IsFlip(t) || t.after.daylight != toDaylight) continue;
        const int32_t from = toDaylight ? offsets.standard : offsets.daylight;
        const int32_t to = toDaylight ? offsets.daylight : offsets.standard;
        if (t.before.offset != from || t.after.offset != to) continue;
        if (!best || std::llabs(t.at - utc) < std::llabs(best->at - utc)) best = &t;
    }
    return best;
}

}  // namespace

TransitionRule RuleOfChange(int64_t wall) {
    const DateTime t = DateTimeFromSeconds(wall);
    TransitionRule rule;
    rule.month = t.month;
    rule.weekday = t.weekday;
    rule.week = t.day + 7 > DaysInMonth(t.year, t.month) ? 5 : (t.day - 1) / 7 + 1;
    rule.hour = t.hour;
    rule.minute = t.minute;
    rule.second = t.second;
    return rule;
}

RuleZone LocalZoneRuleAt(int64_t utc) {
    RuleZone zone;
    const std::optional<ZoneState> now = LocalStateAt(utc);
    if (!now) return zone;
    zone.standardOffset = zone.daylightOffset = now->offset / 60;
    const std::vector<ZoneTransition> all = LocalTransitions(utc - kWindow, utc + kWindow);
    const std::optional<Offsets> offsets = OffsetsAround(utc, *now, all);
    if (!offsets) return zone;
    const ZoneTransition* toDaylight = NearestChange(utc, *offsets, true, all);
    const ZoneTransition* toStandard = NearestChange(utc, *offsets, false, all);
    if (!toDaylight || !toStandard) return zone;
    zone.standardOffset = offsets->standard / 60;
    zone.daylightOffset = offsets->daylight / 60;
    // Each change is written in the wall clock that was in effect before it.
    zone.toDaylight = RuleOfChange(toDaylight->at + toDaylight->before.offset);
    zone.toStandard = RuleOfChange(toStandard->at + toStandard->before.offset);
    return zone;
}

}  // namespace Talvex::Time
