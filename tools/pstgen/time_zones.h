// Calendar arithmetic for appointments: civil dates counted from 1601-01-01,
// the Windows time zones a description can name, their conversion between
// UTC and local wall time, and the time-zone blobs Outlook stores with an
// appointment (PidLidTimeZoneStruct, TZDEFINITION).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Talvex::PstGen {

// Days since 1601-01-01 (day 0, a Monday).
int64_t DayNumber(int year, int month, int day);
struct CivilDate {
    int year, month, day;
};
CivilDate DateOfDay(int64_t dayNumber);
int DayOfWeek(int64_t dayNumber);  // 0 Sunday .. 6 Saturday
int DaysInMonth(int year, int month);

constexpr int64_t kTicksPerMinute = 600000000;

// A SYSTEMTIME transition rule: in `month`, the `week`-th (5 = last)
// `dayOfWeek`, at `hour`:`minute` local time. month 0 = no transition.
struct TransitionRule {
    int month = 0, dayOfWeek = 0, week = 0, hour = 0, minute = 0;
};

struct TimeZone {
    std::string key;          // Windows zone id, e.g. "W. Europe Standard Time"
    std::string description;  // "(UTC+01:00) Amsterdam, Berlin, ..."
    int bias = 0;             // minutes, UTC = local + bias
    int standardBias = 0;
    int daylightBias = 0;
    TransitionRule standard;  // switch to standard time (given in daylight time)
    TransitionRule daylight;  // switch to daylight time (given in standard time)

    bool HasDaylight() const { return standard.month != 0 && daylight.month != 0; }
    // Minutes since 1601 (UTC) to local wall-clock minutes, and back.
    int64_t ToLocal(int64_t utcMinutes) const;
    int64_t ToUtc(int64_t localMinutes) const;

    // PidLidTimeZoneStruct (48 bytes).
    std::string TzReg() const;
    // A TZDEFINITION stream with one rule carrying `ruleFlags`
    // (0x0002 effective, 0x0001 the rule of PidLidTimeZoneStruct).
    std::string TzDefinition(uint16_t ruleFlags) const;
};

// The zones descriptions can name: "UTC", "W. Europe Standard Time",
// "GMT Standard Time", "Pacific Standard Time", "Eastern Standard Time",
// "Tokyo Standard Time", "AUS Eastern Standard Time".
std::optional<TimeZone> FindTimeZone(const std::string& key);
std::string TimeZoneNames();  // the keys, comma-separated

}  // namespace Talvex::PstGen
