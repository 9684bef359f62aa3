// OLE automation dates (a double: days since 1899-12-30, the fraction the
// time of day) to and from seconds since 1970-01-01 on the same clock, and the
// civil date-time of such seconds. The seconds carry no zone: the caller
// decides whether they count UTC or a wall clock.
//
// Before 1899-12-30 the format keeps the time of day positive: -1.25 is
// 1899-12-29 06:00, not 1899-12-28 18:00. Values outside the format's range
// (years 100 to 9999), NaN and infinities are not dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Talvex::Time {

inline constexpr double kOleDateMin = -657434.0;    // 0100-01-01
inline constexpr double kOleDateLimit = 2958466.0;  // 10000-01-01, excluded

// Rounded to the nearest second; nullopt when `days` is not a date.
std::optional<int64_t> OleDateToSeconds(double days);
// Exact for every whole second in the format's range.
double SecondsToOleDate(int64_t seconds);

struct DateTime {
    int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;  // 0 = Sunday
};

DateTime DateTimeFromSeconds(int64_t seconds);
// Fields past their range run on (a day 32 is the next month's first).
int64_t SecondsFromDateTime(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0);
int DaysInMonth(int64_t year, int month);

// "yyyyMMdd" and "yyyyMMddTHHmmss" of the civil date-time of `seconds`.
std::string DateText(int64_t seconds);
std::string DateTimeText(int64_t seconds);

}  // namespace Talvex::Time
