/*
 * Converts between OLE dates, seconds since 1970 and civil date-times, all on one zone-free clock.
 * Every split of seconds into day and time of day uses FloorDiv, so instants before 1970 keep a
 * time of day in 0..86399. Civil fields come from Os::CivilFromDays and go back through
 * Os::DaysFromCivil. The text formatters and DaysInMonth are built on DateTimeFromSeconds and
 * SecondsFromDateTime.
 */
#include "platform/time/ole_date.h"

#include <cmath>
#include <cstdio>

#include "platform/os/civil_date.h"

namespace Talvex::Time {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 1899-12-30, the format's day 0, counted from 1970-01-01.
constexpr int64_t kOleEpochDays = -25569;

// Rounds toward negative infinity rather than toward zero: FloorDiv(-1, 86400) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

}  // namespace

std::optional<int64_t> OleDateToSeconds(double days) {
    if (!std::isfinite(days) || days < kOleDateMin || days >= kOleDateLimit) return std::nullopt;
    const double whole = std::trunc(days);
    // The fraction's magnitude is the time of day on both sides of day 0. For -1.25, whole is -1
    // and the time is 21600 s, which is 06:00 on day -1 (1899-12-29).
    const auto timeOfDay = std::llround(std::fabs(days - whole) * kSecondsPerDay);
    return (static_cast<int64_t>(whole) + kOleEpochDays) * kSecondsPerDay + timeOfDay;
}

double SecondsToOleDate(int64_t seconds) {
    const int64_t day = FloorDiv(seconds, kSecondsPerDay);
    const int64_t timeOfDay = seconds - day * kSecondsPerDay;
    const int64_t oleDay = day - kOleEpochDays;
    const double fraction = static_cast<double>(timeOfDay) / kSecondsPerDay;
    // Days before the epoch count down while their time of day still counts up.
    return oleDay >= 0 ? static_cast<double>(oleDay) + fraction : static_cast<double>(oleDay) - fraction;
}

DateTime DateTimeFromSeconds(int64_t seconds) {
    const int64_t day = FloorDiv(seconds, kSecondsPerDay);
    const int64_t timeOfDay = seconds - day * kSecondsPerDay;
    const Os::CivilDate civil = Os::CivilFromDays(day);
    DateTime t;
    t.year = civil.year;
    t.month = static_cast<int>(civil.month);
    t.day = static_cast<int>(civil.day);
    t.hour = static_cast<int>(timeOfDay / 3600);
    t.minute = static_cast<int>(timeOfDay / 60 % 60);
    t.second = static_cast<int>(timeOfDay % 60);
    // Day 0 had weekday 4, and FloorMod keeps days before 1970 in 0..6.
    t.weekday = static_cast<int>(FloorMod(day + 4, 7));  // 1970-01-01 was a Thursday
    return t;
}

int64_t SecondsFromDateTime(int64_t year, int month, int day, int hour, int minute, int second) {
    // Months past 12 move into the following years, so the month handed on is 1..12.
    const int64_t monthIndex = year * 12 + (month - 1);
    // For example, year 2023 with month 14 gives monthIndex 24289, which makes y = 2024 and m = 2.
    // The day offset then runs on past the month's end in the same way.
    const int64_t y = FloorDiv(monthIndex, 12);
    const auto m = static_cast<unsigned>(monthIndex - y * 12 + 1);
    const int64_t days = Os::DaysFromCivil(y, m, 1) + (day - 1);
    return days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
}

int DaysInMonth(int64_t year, int month) {
    // Measured as the gap to the next month's first day, so February 2024 gives 29, and month 12
    // carries into the next year.
    return static_cast<int>((SecondsFromDateTime(year, month + 1, 1) - SecondsFromDateTime(year, month, 1)) /
                            kSecondsPerDay);
}

std::string DateText(int64_t seconds) {
    const DateTime t = DateTimeFromSeconds(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld%02d%02d", static_cast<long long>(t.year), t.month, t.day);
    return text;
}

namespace {

void PutDigits(char* at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string DateTimeText(int64_t seconds) {
    const DateTime t = DateTimeFromSeconds(seconds);
    // Written once per date of each calendar item: the digits by hand for
    // the years a calendar holds, printf for any other.
    if (t.year >= 0 && t.year <= 9999) {
        // Fifteen characters with 'T' prefilled. Index 8 is never overwritten and stays the
        // date-time separator.
        std::string text(15, 'T');
        PutDigits(&text[0], static_cast<int>(t.year), 4);
        PutDigits(&text[4], t.month, 2);
        PutDigits(&text[6], t.day, 2);
        PutDigits(&text[9], t.hour, 2);
        PutDigits(&text[11], t.minute, 2);
        PutDigits(&text[13], t.second, 2);
        return text;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02d", static_cast<long long>(t.year), t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

}  // namespace Talvex::Time
