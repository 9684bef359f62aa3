#include "platform/time/rule_zone.h"

#include <algorithm>
#include <array>

#include "platform/time/ole_date.h"

namespace Talvex::Time {
namespace {

constexpr int32_t kMaxOffsetMinutes = 1440;

bool RuleValid(const TransitionRule& r) {
    return r.week >= 1 && r.week <= 5 && r.weekday >= 0 && r.weekday <= 6 && r.month >= 1 && r.month <= 12 &&
           r.hour >= 0 && r.hour <= 23 && r.minute >= 0 && r.minute <= 59 && r.second >= 0 && r.second <= 59;
}

bool OffsetValid(int32_t minutes) { return minutes >= -kMaxOffsetMinutes && minutes <= kMaxOffsetMinutes; }

struct Change {
    int64_t at;  // UTC
    bool toDaylight;
};

}  // namespace

bool RuleZone::Valid() const {
    if (!OffsetValid(standardOffset)) return false;
    if (!HasDaylight()) return true;
    return OffsetValid(daylightOffset) && RuleValid(toStandard) && RuleValid(toDaylight);
}

namespace {

int64_t ComputeChangeWall(const TransitionRule& rule, int64_t year) {
    const int month = std::clamp(rule.month, 1, 12);
    const int weekday = std::clamp(rule.weekday, 0, 6);
    const int week = std::clamp(rule.week, 1, 5);
    const int firstWeekday = DateTimeFromSeconds(SecondsFromDateTime(year, month, 1)).weekday;
    int day = 1 + (weekday - firstWeekday + 7) % 7 + 7 * (week - 1);
    // Week 5, and a fourth week that a short month lacks, mean the last one.
    while (day > DaysInMonth(year, month)) day -= 7;
    return SecondsFromDateTime(year, month, day, rule.hour, rule.minute, rule.second);
}

// A calendar converts many items of the same few zones and years, and each
// instant asks for six changes: the changes found last are kept, per thread,
// by rule and year.
struct CachedChange {
    TransitionRule rule;
    int64_t year = 0;
    int64_t wall = 0;
    bool filled = false;
};

}  // namespace

int64_t RuleZone::ChangeWall(const TransitionRule& rule, int64_t year) {
    constexpr size_t kSlots = 64;
    thread_local std::array<CachedChange, kSlots> cache{};
    const uint64_t key = uint64_t(year) * 31 + uint64_t(rule.month) * 7 + uint64_t(rule.week) * 3 +
                         uint64_t(rule.weekday) + uint64_t(rule.hour) * 11;
    CachedChange& slot = cache[key % kSlots];
    if (!slot.filled || slot.year != year || !(slot.rule == rule)) {
        slot.rule = rule;
        slot.year = year;
        slot.wall = ComputeChangeWall(rule, year);
        slot.filled = true;
    }
    return slot.wall;
}

bool RuleZone::IsDaylightAt(int64_t utc) const {
    if (!HasDaylight()) return false;
    // The changes of the year around `utc` and of its neighbours, so that
    // daylight time spanning New Year (southern zones) is found too.
    const int64_t year = DateTimeFromSeconds(utc + int64_t{standardOffset} * 60).year;
    std::array<Change, 6> changes{};
    size_t n = 0;
    for (int64_t y = year - 1; y <= year + 1; ++y) {
        changes[n++] = {ChangeWall(toDaylight, y) - int64_t{standardOffset} * 60, true};
        changes[n++] = {ChangeWall(toStandard, y) - int64_t{daylightOffset} * 60, false};
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
    bool daylight = false;
    for (const Change& c : changes)
        if (c.at <= utc) daylight = c.toDaylight;
    return daylight;
}

int32_t RuleZone::OffsetAt(int64_t utc) const { return (IsDaylightAt(utc) ? daylightOffset : standardOffset) * 60; }

int64_t RuleZone::WallToUtc(int64_t wall) const {
    const int64_t asStandard = wall - int64_t{standardOffset} * 60;
    if (!HasDaylight()) return asStandard;
    const int64_t asDaylight = wall - int64_t{daylightOffset} * 60;
    const bool standardFits = !IsDaylightAt(asStandard);
    const bool daylightFits = IsDaylightAt(asDaylight);
    if (standardFits && daylightFits) return std::min(asStandard, asDaylight);
    if (standardFits) return asStandard;
    if (daylightFits) return asDaylight;
    // Skipped: the clocks moved forward, so the offset before the change is
    // the smaller one.
    return std::max(asStandard, asDaylight);
}

}  // namespace Talvex::Time
