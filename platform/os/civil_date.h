// Days since 1970-01-01 to and from a proleptic Gregorian date, the one
// calendar arithmetic the crash handler, the MIME dates and pstgen's time
// zones share. Header-only, no allocation, no locale, no library call: safe in
// a signal handler.
#pragma once

#include <cstdint>

namespace Talvex::Os {

struct CivilDate {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// `month` 1..12; a day past the month's end runs on into the next month.
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) noexcept {
    // Years start on 1 March so that the leap day ends them; eras are the
    // 400-year cycles of the Gregorian calendar (146097 days each).
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

constexpr CivilDate CivilFromDays(int64_t days) noexcept {
    days += 719468;  // counted from 0000-03-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

}  // namespace Talvex::Os
