/*
 * Tests conversion between UTC seconds and wall-clock seconds under whatever zone TZ names, with
 * each test switching the zone through ScopedTz for the life of a block or loop iteration. Every
 * expected value is built by At from calendar fields, so each case reads as two clock times and
 * their difference is the zone's offset at that moment. The cases cover plain offsets, wall times
 * skipped or repeated by a change, the changes found in a range of instants, a TZ switch between
 * two calls, and the zone name recovered from three spellings of TZ.
 */
#include "platform/time/local_zone.h"

#include <gtest/gtest.h>

#include "platform/time/ole_date.h"
#include "tests/support/scoped_tz.h"

namespace Talvex::Time {
namespace {

using TestSupport::ScopedTz;

// Minute defaults to 0 and seconds are always 0, so every time built here falls on a whole minute.
int64_t At(int64_t y, int mo, int d, int h, int mi = 0) { return SecondsFromDateTime(y, mo, d, h, mi); }

TEST(LocalZone, WallTimesOnEitherSideOfChanges) {
    struct Case {
        const char* what;
        const char* zone;
        int64_t wall;
        int64_t utc;
    };
    // For Apia the UTC side gives the offsets: noon on the 30th maps to 22:00 the same day
    // (UTC-10), and noon on the 31st also maps to 22:00 on the 30th (UTC+14), so both wall times
    // name one instant.
    const Case cases[] = {
        {"winter", "Europe/Berlin", At(2023, 1, 10, 9), At(2023, 1, 10, 8)},
        {"summer", "Europe/Berlin", At(2023, 7, 10, 9), At(2023, 7, 10, 7)},
        // 02:30 never happened on 26 March; it is read as 03:30 CEST.
        {"skipped by the spring change", "Europe/Berlin", At(2023, 3, 26, 2, 30), At(2023, 3, 26, 1, 30)},
        // 02:30 happened twice on 29 October; the first one counts.
        {"repeated by the autumn change", "Europe/Berlin", At(2023, 10, 29, 2, 30), At(2023, 10, 29, 0, 30)},
        {"skipped in New York", "America/New_York", At(2023, 3, 12, 2, 30), At(2023, 3, 12, 7, 30)},
        {"repeated in New York", "America/New_York", At(2023, 11, 5, 1, 30), At(2023, 11, 5, 5, 30)},
        // Samoa left out 30 December 2011; noon that day is read on the old clock.
        {"the day Samoa skipped", "Pacific/Apia", At(2011, 12, 30, 12), At(2011, 12, 30, 22)},
        {"the day after", "Pacific/Apia", At(2011, 12, 31, 12), At(2011, 12, 30, 22)},
        {"30-minute change skipped", "Australia/Lord_Howe", At(2023, 10, 1, 2, 15), At(2023, 9, 30, 15, 45)},
        {"45-minute offset", "Pacific/Chatham", At(2023, 7, 1, 12), At(2023, 6, 30, 23, 15)},
        {"a POSIX rule in TZ", "EST5EDT,M3.2.0,M11.1.0", At(2023, 7, 1, 12), At(2023, 7, 1, 16)},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case's zone is set before LocalToUtc runs and dropped
        // at the end of that iteration.
        ScopedTz tz(c.zone);
        EXPECT_EQ(LocalToUtc(c.wall), c.utc) << c.what;
    }
}

TEST(LocalZone, UtcToWallFollowsTheDatabase) {
    ScopedTz tz("Pacific/Chatham");
    // 00:00 UTC shows as 13:45, so on 1 January the zone is at +13:45, while the July line below
    // gives +12:45.
    EXPECT_EQ(UtcToLocal(At(2023, 1, 1, 0)), At(2023, 1, 1, 13, 45));
    EXPECT_EQ(LocalStateAt(At(2023, 1, 1, 0))->daylight, true);
    EXPECT_EQ(LocalStateAt(At(2023, 7, 1, 0))->offset, 12 * 3600 + 45 * 60);
}

TEST(LocalZone, TransitionsOfAYear) {
    ScopedTz tz("Europe/Berlin");
    // Both changes are expected at 01:00 UTC, the instant Berlin moves in either direction.
    const auto changes = LocalTransitions(At(2023, 1, 1, 0), At(2024, 1, 1, 0));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].at, At(2023, 3, 26, 1));
    EXPECT_EQ(changes[0].before, (ZoneState{3600, false}));
    EXPECT_EQ(changes[0].after, (ZoneState{7200, true}));
    EXPECT_EQ(changes[1].at, At(2023, 10, 29, 1));
    ScopedTz apia("Pacific/Apia");
    const auto skip = LocalTransitions(At(2011, 12, 1, 0), At(2012, 1, 1, 0));
    ASSERT_EQ(skip.size(), 1u);
    // Apia's single change moves the offset forward by a whole day, 86400 seconds.
    EXPECT_EQ(skip[0].after.offset - skip[0].before.offset, 24 * 3600);
}

TEST(LocalZone, ChangingTzTakesEffect) {
    const int64_t noon = At(2023, 7, 1, 12);
    {
        ScopedTz tz("UTC");
        EXPECT_EQ(UtcToLocal(noon), noon);
    }
    // Set after the UTC block has ended, so this checks that UtcToLocal follows a TZ change made
    // after an earlier call.
    ScopedTz tz("Asia/Kolkata");
    EXPECT_EQ(UtcToLocal(noon), noon + 5 * 3600 + 1800);
}

TEST(LocalZone, Name) {
    struct Case {
        const char* tz;
        const char* name;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {":Pacific/Apia", "Pacific/Apia"},
        {"/usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata"},
    };
    // TZ is given as a plain name, with a leading colon, and as an absolute zoneinfo path, and
    // each must come back as the bare zone name.
    for (const Case& c : cases) {
        ScopedTz tz(c.tz);
        EXPECT_EQ(LocalZoneName(), c.name) << c.tz;
    }
}

}  // namespace
}  // namespace Talvex::Time
