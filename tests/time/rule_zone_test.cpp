/*
 * Tests RuleZone, a zone given by a standard and a daylight offset in minutes plus a yearly change
 * rule for each direction, and LocalZoneRuleAt, which derives such a rule from the TZ database for
 * one instant. Each TransitionRule reads as week, weekday, month, hour, minute and second of the
 * change, where week 5 means the last such weekday of the month. The tests compute change wall
 * times, offsets on each side, wall-to-UTC readings of skipped and repeated times and field
 * validity, then compare derived rules with tzdata cases for a list of zones.
 */
#include "platform/time/rule_zone.h"

#include <gtest/gtest.h>

#include "platform/time/local_zone_rule.h"
#include "platform/time/ole_date.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/zone_cases.h"

namespace Talvex::Time {
namespace {

int64_t At(int64_t y, int mo, int d, int h = 0, int mi = 0) { return SecondsFromDateTime(y, mo, d, h, mi); }

// Braces follow standardOffset, daylightOffset, toStandard and toDaylight: Berlin goes back on the
// last Sunday of October at 03:00 and forward on the last Sunday of March at 02:00.
const RuleZone kBerlin{60, 120, {5, 0, 10, 3, 0, 0}, {5, 0, 3, 2, 0, 0}};
// Southern: daylight time from the first Sunday of October to the first Sunday of April.
const RuleZone kSydney{600, 660, {1, 0, 4, 3, 0, 0}, {1, 0, 10, 2, 0, 0}};

TEST(RuleZone, WeekOfMonth) {
    struct Case {
        const char* what;
        TransitionRule rule;
        int64_t year;
        int64_t wall;
    };
    const Case cases[] = {
        {"second Sunday of March", {2, 0, 3, 2, 0, 0}, 2023, At(2023, 3, 12, 2)},
        {"week 5: the last Sunday of a month with four", {5, 0, 10, 3, 0, 0}, 2023, At(2023, 10, 29, 3)},
        {"week 5: the last Sunday of a month with five", {5, 0, 12, 0, 0, 0}, 2024, At(2024, 12, 29)},
        {"week 4 of a month with five Sundays is not the last", {4, 0, 12, 0, 0, 0}, 2024, At(2024, 12, 22)},
        {"first Saturday when the month starts on one", {1, 6, 4, 4, 0, 0}, 2011, At(2011, 4, 2, 4)},
        {"last Friday of February in a leap year", {5, 5, 2, 23, 59, 59}, 2024, At(2024, 2, 23, 23, 59) + 59},
    };
    // ChangeWall gives the change as wall-clock seconds for that year; in December 2024, with
    // Sundays 1, 8, 15, 22 and 29, week 5 is the 29th and week 4 the 22nd.
    for (const Case& c : cases) EXPECT_EQ(RuleZone::ChangeWall(c.rule, c.year), c.wall) << c.what;
}

TEST(RuleZone, NorthernAndSouthern) {
    // OffsetAt answers in seconds, while the zone's fields are minutes: 60 becomes 3600.
    EXPECT_EQ(kBerlin.OffsetAt(At(2023, 1, 10, 12)), 3600);
    EXPECT_EQ(kBerlin.OffsetAt(At(2023, 7, 10, 12)), 7200);
    EXPECT_EQ(kSydney.OffsetAt(At(2023, 1, 10, 12)), 660 * 60);
    EXPECT_EQ(kSydney.OffsetAt(At(2023, 7, 10, 12)), 600 * 60);
    // Across New Year the daylight time goes on.
    EXPECT_TRUE(kSydney.IsDaylightAt(At(2023, 12, 31, 23)));
    // Sydney's daylight month (10) comes after its standard month (4), so the daylight period
    // wraps across the end of the year.
    EXPECT_TRUE(kSydney.IsDaylightAt(At(2024, 1, 1, 1)));
}

TEST(RuleZone, ChangesHappenAtTheirWallTimes) {
    // Berlin: 02:00 CET on 26 March 2023 becomes 03:00 CEST (01:00 UTC);
    // 03:00 CEST on 29 October becomes 02:00 CET (01:00 UTC).
    EXPECT_FALSE(kBerlin.IsDaylightAt(At(2023, 3, 26, 1) - 1));
    // 01:00 UTC is Berlin's 02:00 CET, the moment of the spring change, so one second earlier is
    // still standard time.
    EXPECT_TRUE(kBerlin.IsDaylightAt(At(2023, 3, 26, 1)));
    EXPECT_TRUE(kBerlin.IsDaylightAt(At(2023, 10, 29, 1) - 1));
    EXPECT_FALSE(kBerlin.IsDaylightAt(At(2023, 10, 29, 1)));
    // The skipped 02:30 is read with the standard offset, giving 01:30 UTC, the instant shown as
    // 03:30 CEST.
    EXPECT_EQ(kBerlin.WallToUtc(At(2023, 3, 26, 2, 30)), At(2023, 3, 26, 1, 30));    // skipped: moves on
    EXPECT_EQ(kBerlin.WallToUtc(At(2023, 10, 29, 2, 30)), At(2023, 10, 29, 0, 30));  // repeated: the first
    // 03:00 on the autumn day falls after the change, so the standard offset applies: 02:00 UTC.
    EXPECT_EQ(kBerlin.WallToUtc(At(2023, 10, 29, 3, 0)), At(2023, 10, 29, 2, 0));
}

TEST(RuleZone, MonthZeroMeansNoDaylightTime) {
    // Month 0 in toStandard switches daylight off, so the offset stays at 330 minutes, 5 h 30 min,
    // all year.
    RuleZone kolkata{330, 0, {}, {}};
    EXPECT_TRUE(kolkata.Valid());
    EXPECT_FALSE(kolkata.HasDaylight());
    EXPECT_EQ(kolkata.OffsetAt(At(2023, 7, 1)), 330 * 60);
    // Daylight fields are not looked at without a standard month.
    RuleZone leftovers{330, 999, {0, 9, 0, 99, 0, 0}, {7, 7, 13, 0, 0, 0}};
    EXPECT_TRUE(leftovers.Valid());
    // 12:00 minus 5 h 30 min gives 06:30; the 999-minute daylight offset and the bad rule fields
    // play no part.
    EXPECT_EQ(leftovers.WallToUtc(At(2023, 7, 1, 12)), At(2023, 7, 1, 6, 30));
}

TEST(RuleZone, OutOfRangeFieldsAreNotValid) {
    struct Case {
        const char* what;
        void (*damage)(RuleZone&);
    };
    // Each case pushes a single field of an otherwise valid Berlin rule just past its edge.
    const Case cases[] = {
        {"standard offset over a day", [](RuleZone& z) { z.standardOffset = 1441; }},
        {"daylight offset under a day", [](RuleZone& z) { z.daylightOffset = -1441; }},
        {"week 0", [](RuleZone& z) { z.toStandard.week = 0; }},
        {"week 6", [](RuleZone& z) { z.toDaylight.week = 6; }},
        {"weekday 7", [](RuleZone& z) { z.toStandard.weekday = 7; }},
        {"negative weekday", [](RuleZone& z) { z.toDaylight.weekday = -1; }},
        {"month 13", [](RuleZone& z) { z.toStandard.month = 13; }},
        {"daylight month 0", [](RuleZone& z) { z.toDaylight.month = 0; }},
        {"hour 24", [](RuleZone& z) { z.toStandard.hour = 24; }},
        {"minute 60", [](RuleZone& z) { z.toDaylight.minute = 60; }},
        {"second -1", [](RuleZone& z) { z.toDaylight.second = -1; }},
    };
    EXPECT_TRUE(kBerlin.Valid());
    for (const Case& c : cases) {
        RuleZone zone = kBerlin;
        c.damage(zone);
        EXPECT_FALSE(zone.Valid()) << c.what;
        // Still no crash and an answer within a day of the standard one.
        const int64_t utc = zone.WallToUtc(At(2023, 6, 1, 12));
        // Whatever Valid says, WallToUtc must still return a value near the standard reading.
        EXPECT_LE(std::llabs(utc - At(2023, 6, 1, 12)), 2 * 86400) << c.what;
    }
}

// The rule LocalZoneRuleAt gives for an instant reproduces tzdata's wall time
// for it, and reads that wall time back as the same instant, at every change
// from 1990 to 2040 an hour before and after.
class AgainstTzdata : public testing::TestWithParam<std::string> {};

TEST_P(AgainstTzdata, RuleOfTheInstantReproducesIt) {
    // The size floor keeps an empty or short case list from passing without checks.
    const auto& cases = TestSupport::ZoneCases(GetParam());
    ASSERT_GE(cases.size(), 102u);
    int checked = 0;
    for (const TestSupport::ZoneCase& c : cases) {
        ASSERT_TRUE(c.rule.Valid()) << c.label;
        EXPECT_EQ(c.rule.UtcToWall(c.utc), c.wall) << c.label;
        EXPECT_EQ(c.rule.WallToUtc(c.wall), c.utc) << c.label;
        ++checked;
    }
    // Writes the count of checked instants into the test report as a property.
    RecordProperty("instants", checked);
}

TEST_P(AgainstTzdata, ZonesWithoutChangesGetMonthZero) {
    for (const TestSupport::ZoneCase& c : TestSupport::ZoneCases(GetParam()))
        if (c.rule.standardOffset == c.rule.daylightOffset) {
            EXPECT_FALSE(c.rule.HasDaylight()) << c.label;
        }
}

// The name generator turns each zone name into a test name, since gtest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Zones, AgainstTzdata, testing::ValuesIn(TestSupport::OddZones()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return TestSupport::ZoneTestName(info.param);
                         });

TEST(LocalZoneRule, ChangesAreWrittenAsWeeksOfTheirMonth) {
    TestSupport::ScopedTz tz("America/New_York");
    const RuleZone rule = LocalZoneRuleAt(At(2023, 7, 1));
    // Offsets are minutes east of UTC: -300 is UTC-5 and -240 is UTC-4.
    EXPECT_EQ(rule.standardOffset, -300);
    EXPECT_EQ(rule.daylightOffset, -240);
    EXPECT_EQ(rule.toDaylight, (TransitionRule{2, 0, 3, 2, 0, 0}));   // second Sunday of March, 02:00 EST
    EXPECT_EQ(rule.toStandard, (TransitionRule{1, 0, 11, 2, 0, 0}));  // first Sunday of November, 02:00 EDT
    TestSupport::ScopedTz berlin("Europe/Berlin");
    // Berlin's October change comes out as week 5, the last Sunday, rather than a fixed week
    // number.
    EXPECT_EQ(LocalZoneRuleAt(At(2023, 7, 1)).toStandard, (TransitionRule{5, 0, 10, 3, 0, 0}));
    TestSupport::ScopedTz kolkata("Asia/Kolkata");
    const RuleZone none = LocalZoneRuleAt(At(2023, 7, 1));
    EXPECT_EQ(none.standardOffset, 330);
    EXPECT_FALSE(none.HasDaylight());
}

}  // namespace
}  // namespace Talvex::Time
