#include "platform/os/civil_date.h"

#include <gtest/gtest.h>

namespace Talvex::Os {
namespace {

// Usable where only constant expressions are.
static_assert(CivilFromDays(11016).day == 29);

TEST(CivilDate, KnownDays) {
    struct Case {
        int64_t days;
        int64_t year;
        unsigned month, day;
    };
    const Case cases[] = {
        {0, 1970, 1, 1},       {-1, 1969, 12, 31},      {11016, 2000, 2, 29},   // leap day of a year divisible by 400
        {47540, 2100, 2, 28},                                                   // 2100 is no leap year
        {47541, 2100, 3, 1},   {-25508, 1900, 3, 1},    {-134774, 1601, 1, 1},  // the FILETIME epoch
        {-719162, 1, 1, 1},    {-719469, 0, 2, 29},                             // year 0 (1 BC) is a leap year
        {-719529, -1, 12, 31}, {2932896, 9999, 12, 31},
    };
    for (const auto& c : cases) {
        const CivilDate date = CivilFromDays(c.days);
        EXPECT_EQ(date.year, c.year) << c.days;
        EXPECT_EQ(date.month, c.month) << c.days;
        EXPECT_EQ(date.day, c.day) << c.days;
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << '-' << c.month << '-' << c.day;
    }
}

// Across many centuries on both sides of 1970 every day follows the one
// before it: the next day of the month, or the first of the next month.
TEST(CivilDate, ConsecutiveDaysAreConsecutiveDates) {
    constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    CivilDate previous = CivilFromDays(-800001);
    for (int64_t days = -800000; days <= 800000; ++days) {
        const CivilDate date = CivilFromDays(days);
        ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), days);
        const bool leap = previous.year % 4 == 0 && (previous.year % 100 != 0 || previous.year % 400 == 0);
        const unsigned length = kMonthDays[previous.month - 1] + (previous.month == 2 && leap);
        if (previous.day < length) {
            ASSERT_EQ(date.year, previous.year) << days;
            ASSERT_EQ(date.month, previous.month) << days;
            ASSERT_EQ(date.day, previous.day + 1) << days;
        } else {
            ASSERT_EQ(date.day, 1u) << days;
            ASSERT_EQ(date.month, previous.month % 12 + 1) << days;
            ASSERT_EQ(date.year, previous.year + (previous.month == 12)) << days;
        }
        previous = date;
    }
}

}  // namespace
}  // namespace Talvex::Os
