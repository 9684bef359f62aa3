/*
 * Tests conversion between floating day counts, whose day 0 is 1899-12-30 and whose fraction is
 * the time of day, and whole seconds. Most cases convert days to seconds, print them, and convert
 * back through SecondsToOleDate to the same seconds. It also checks the helpers that split seconds
 * into civil fields and the FILETIME epoch constants.
 */
#include "platform/time/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/time/file_time.h"

namespace Talvex::Time {
namespace {

TEST(OleDate, KnownDates) {
    struct Case {
        const char* what;
        double days;
        const char* text;
    };
    // For negative values the whole part picks the day and the fraction counts forward: -1.25 is
    // 29 December at 06:00, not 30 December minus six hours.
    const Case cases[] = {
        {"the format's day 0", 0.0, "18991230T000000"},
        {"1970", 25569.0, "19700101T000000"},
        {"a quarter day", 45000.25, "20230315T060000"},
        // Before 1899-12-30 the time of day still counts forward.
        {"negative with a time", -1.25, "18991229T060000"},
        {"negative half day is the same as the positive one", -0.5, "18991230T120000"},
        {"the first day the format holds", kOleDateMin, "01000101T000000"},
        {"the store's no-date marker (4501)", 949998.0, "45010101T000000"},
        {"a second before 10000", 2958465.0 + 86399.0 / 86400, "99991231T235959"},
    };
    for (const Case& c : cases) {
        const auto seconds = OleDateToSeconds(c.days);
        ASSERT_TRUE(seconds) << c.what;
        EXPECT_EQ(DateTimeText(*seconds), c.text) << c.what;
        // Compares the two optional results, so a failed second conversion also fails here.
        EXPECT_EQ(OleDateToSeconds(SecondsToOleDate(*seconds)), seconds) << c.what;
    }
}

TEST(OleDate, NotDates) {
    // kOleDateLimit itself is refused, so the upper limit is exclusive, and kOleDateMin - 1 is a
    // day before the first accepted value.
    for (double days : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), kOleDateMin - 1, kOleDateLimit, 1e300})
        EXPECT_FALSE(OleDateToSeconds(days)) << days;
}

// A value a few microseconds off a whole second (what arithmetic on days
// leaves behind) is that second.
TEST(OleDate, RoundsToTheNearestSecond) {
    // 1e-9 day is about 86 microseconds, which rounds back to 09:00:00, while 0.6 s past the hour
    // rounds up to 09:00:01.
    const double nine = 45000.0 + 9.0 / 24;
    EXPECT_EQ(DateTimeText(*OleDateToSeconds(nine - 1e-9)), "20230315T090000");
    EXPECT_EQ(DateTimeText(*OleDateToSeconds(nine + 1e-9)), "20230315T090000");
    EXPECT_EQ(DateTimeText(*OleDateToSeconds(nine + 0.6 / 86400)), "20230315T090001");
}

TEST(OleDate, EverySecondOfADayRoundTrips) {
    // A leap day and a day before 1899-12-30, which has a negative day count, each checked second
    // by second.
    for (int64_t base : {SecondsFromDateTime(2024, 2, 29), SecondsFromDateTime(1850, 6, 1)})
        for (int64_t s = base; s < base + 86400; ++s) ASSERT_EQ(OleDateToSeconds(SecondsToOleDate(s)), s) << s;
}

TEST(OleDate, CivilFields) {
    const DateTime t = DateTimeFromSeconds(SecondsFromDateTime(2011, 12, 31, 23, 59, 58));
    EXPECT_EQ(t.year, 2011);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.weekday, 6);  // a Saturday
    // Second -1 is 1969-12-31, a Wednesday, and 2011-12-31 above is a Saturday at 6, so weekday 0
    // is Sunday.
    EXPECT_EQ(DateTimeFromSeconds(-1).weekday, 3);
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2100, 2), 28);
    // Month 13 is carried into January of the next year instead of being refused.
    EXPECT_EQ(SecondsFromDateTime(2023, 13, 1), SecondsFromDateTime(2024, 1, 1));
    EXPECT_EQ(DateText(SecondsFromDateTime(812, 3, 4)), "08120304");
}

TEST(FileTime, Epochs) {
    EXPECT_EQ(FileTimeToSeconds(kFileTimeUnixEpoch), 0);
    EXPECT_EQ(FileTimeToSeconds(kFileTimeUnixEpoch - 1), -1);
    // One second is 10,000,000 file-time ticks, which are 100 ns each.
    EXPECT_EQ(SecondsToFileTime(1), kFileTimeUnixEpoch + 10000000);
    EXPECT_GT(FileTimeNow(), static_cast<uint64_t>(SecondsToFileTime(SecondsFromDateTime(2020, 1, 1))));
}

}  // namespace
}  // namespace Talvex::Time
