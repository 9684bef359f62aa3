/*
 * Builds zone definitions for the calendar model, either by decoding the store's binary time-zone
 * structure or from the machine's own zone. It also converts a wall-clock date in such a zone to
 * the model's local date by way of UTC. StoreTimezoneDef combines the two sources, falling back to
 * the machine's numbers and name when the store's are missing or short. An unusable zone makes the
 * conversion throw.
 */
#include "calendar/timezone_def.h"

#include <algorithm>
#include <climits>

#include "calendar/model_time.h"
#include "core/log.h"
#include "platform/time/local_zone.h"
#include "platform/time/local_zone_rule.h"
#include "platform/time/ole_date.h"

namespace Talvex::Mail {
namespace {

// The standard change fills bytes 14..29 and the daylight change bytes 32..47, so 48 bytes hold
// the whole structure.
constexpr size_t kStructSize = 48;
constexpr size_t kStandardDate = 14;
constexpr size_t kDaylightDate = 32;

// Reads little-endian, so bytes 01 02 read with size 2 give 0x0201. The caller must keep at + size
// within bytes; TimezoneDefFromStruct checks the length once for all reads.
uint32_t Read(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

int32_t Long(std::string_view bytes, size_t at) { return static_cast<int32_t>(Read(bytes, at, 4)); }

// A SYSTEMTIME rule: year, month, day of week, day (the week), hour, minute, second, ms.
Time::TransitionRule RuleAt(std::string_view bytes, size_t at) {
    auto word = [&](size_t index) { return static_cast<int32_t>(Read(bytes, at + 2 * index, 2)); };
    return {word(3), word(2), word(1), word(4), word(5), word(6)};
}

// Minutes east of UTC; a sum out of range stays out of range (and unusable).
int32_t OffsetOf(int32_t bias, int32_t partBias) {
    // Example: a bias of 300 with a daylight bias of -60 gives -(300 - 60) = -240 minutes.
    const int64_t offset = -(int64_t{bias} + partBias);
    return static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
}

}  // namespace

std::optional<TimezoneDef> TimezoneDefFromStruct(std::string_view bytes) {
    if (bytes.size() < kStructSize) return std::nullopt;
    TimezoneDef tz;
    const int32_t bias = Long(bytes, 0);
    tz.standardOffset = OffsetOf(bias, Long(bytes, 4));
    tz.daylightOffset = OffsetOf(bias, Long(bytes, 8));
    tz.standard = RuleAt(bytes, kStandardDate);
    tz.daylight = RuleAt(bytes, kDaylightDate);
    return tz;
}

TimezoneDef MachineTimezoneDef(int64_t utc) {
    const Time::RuleZone zone = Time::LocalZoneRuleAt(utc);
    TimezoneDef tz;
    tz.id = Time::LocalZoneName();
    tz.standardOffset = zone.standardOffset;
    tz.daylightOffset = zone.daylightOffset;
    tz.standard = zone.toStandard;
    tz.daylight = zone.toDaylight;
    return tz;
}

TimezoneDef StoreTimezoneDef(std::optional<std::string_view> structure, std::optional<std::string_view> description,
                             int64_t utc) {
    std::optional<TimezoneDef> tz = structure ? TimezoneDefFromStruct(*structure) : std::nullopt;
    if (structure && !tz)
        LogMessage("**Warning**: Time zone structure of %d bytes is too short; the machine's zone is used",
                   static_cast<int>(structure->size()));
    // The machine's zone is only worked out when a part of it is needed.
    if (!tz) tz = MachineTimezoneDef(utc);
    // A zone decoded from the structure has an empty id, so it gets the machine's zone name unless
    // a non-empty description is given.
    if (description && !description->empty()) tz->id = std::string(*description);
    else if (tz->id.empty()) tz->id = Time::LocalZoneName();
    return *tz;
}

// The date is first read as seconds on the zone's wall clock. It is then moved to UTC by the
// zone's rules, or taken as UTC when there is no zone, and finally converted to the model's local
// date.
std::optional<double> ConvertTzDoubleToLocalDouble(const TimezoneDef* tz, double date) {
    // The store's "no date" is a date in 4501 that a zone could move below
    // the limit; it must stay "no date".
    if (date >= kNoDate) return date;
    const std::optional<int64_t> wall = Time::OleDateToSeconds(date);
    if (!wall) {
        LogMessage("ConvertTzDoubleToLocalDouble() - could not convert system time to a double");
        return std::nullopt;
    }
    int64_t utc = *wall;
    if (tz) {
        const Time::RuleZone zone = tz->Zone();
        if (!zone.Valid()) {
            LogMessage("ConvertTzDoubleToLocalDouble() - could not convert system time from a timezone to UTC");
            throw InvalidTimezone();
        }
        utc = zone.WallToUtc(*wall);
    }
    const std::optional<double> local = UtcToLocalDate(utc);
    if (!local) {
        LogMessage("ConvertTzDateStringToLocalDouble() - could not convert system time from UTC to a timezone");
        return std::nullopt;
    }
    return local;
}

// Example: "a:b;c" becomes "a.b /c". The reserve is only a lower bound, since each ';' adds a
// character.
std::string CleanTimezoneId(std::string_view id) {
    std::string clean;
    clean.reserve(id.size());
    for (char c : id) {
        if (c == ':') clean += '.';
        else if (c == ';') clean += " /";
        else clean += c;
    }
    return clean;
}

}  // namespace Talvex::Mail
