/*
 * Checks how an item's zone description turns wall times into the machine's model dates and into
 * text, with ScopedTz fixing the machine's zone for each test. ConvertTzDoubleToLocalDouble maps
 * an OLE date on the item's zone to the machine's wall time. Zones are built by hand, read from
 * the store's 48-byte structure, taken from the machine, or picked by StoreTimezoneDef from the
 * store's structure and description properties. A zone failing Usable makes the conversion throw
 * InvalidTimezone and log, non-dates give no value, and the store's no-date values pass through
 * unchanged. TimedText and DateOnlyText fall back to UTC or to the machine's zone when the item's
 * zone is missing or unusable.
 */
#include "calendar/timezone_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calendar/date_text.h"
#include "calendar/model_time.h"
#include "platform/time/ole_date.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_tz.h"

namespace Talvex::Mail {
namespace {

using TestSupport::ScopedTz;

// Builds an OLE date from calendar fields by way of seconds, so the hour becomes a fraction of the
// day (12:00 adds 0.5); tests read the result as UTC or as a wall time depending on the call.
double Ole(int64_t y, int mo, int d, int h = 0, int mi = 0) {
    return Time::SecondsToOleDate(Time::SecondsFromDateTime(y, mo, d, h, mi));
}

// Rules read as {week, weekday, month, hour, minute, second} with week 5 the last one: back to
// standard time (+60 minutes) on the last Sunday of October at 03:00, and into daylight time
// (+120) on the last Sunday of March at 02:00. Offsets are minutes east of UTC.
TimezoneDef Berlin() {
    TimezoneDef tz;
    tz.id = "W. Europe Standard Time";
    tz.standardOffset = 60;
    tz.daylightOffset = 120;
    tz.standard = {5, 0, 10, 3, 0, 0};
    tz.daylight = {5, 0, 3, 2, 0, 0};
    return tz;
}

// The machine is in New York, so each result is a New York wall time; the July and January cases
// check that the item's daylight and standard offsets are each chosen by date.
TEST(ConvertTzDoubleToLocalDouble, FromTheItemsZoneToTheMachines) {
    ScopedTz machine("America/New_York");
    const TimezoneDef berlin = Berlin();
    // 12:00 CEST is 10:00 UTC is 06:00 EDT.
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&berlin, Ole(2024, 7, 1, 12)), Ole(2024, 7, 1, 6));
    // 12:00 CET is 11:00 UTC is 06:00 EST.
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&berlin, Ole(2024, 1, 15, 12)), Ole(2024, 1, 15, 6));
    // Without a zone the date is UTC.
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(nullptr, Ole(2024, 7, 1, 12)), Ole(2024, 7, 1, 8));
}

// Only the standard offset is set and the standard rule keeps its default, which the test name
// takes as month zero: 12:00 at +330 minutes is 06:30 UTC, the machine's wall time here. The
// daylight fields hold values the damage cases below treat as out of range, so the expected result
// shows they are ignored.
TEST(ConvertTzDoubleToLocalDouble, MonthZeroUsesTheStandardOffsetOnly) {
    ScopedTz machine("UTC");
    TimezoneDef kolkata;
    kolkata.id = "India Standard Time";
    kolkata.standardOffset = 330;
    kolkata.daylightOffset = 999;             // not looked at
    kolkata.daylight = {9, 9, 99, 99, 0, 0};  // nor this
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&kolkata, Ole(2024, 7, 1, 12)), Ole(2024, 7, 1, 6, 30));
}

// The Azores keep daylight time at UTC itself: a daylight offset of 0 is a
// zone with daylight time all the same, told apart by its standard month.
TEST(ConvertTzDoubleToLocalDouble, DaylightTimeAtOffsetZeroIsDaylightTime) {
    // Daylight time runs from the last Sunday of March at 00:00 to the last Sunday of October at
    // 01:00: July 12:00 at offset 0 stays 12:00 UTC, and January 12:00 at -60 minutes is 13:00
    // UTC.
    ScopedTz machine("UTC");
    TimezoneDef azores;
    azores.id = "Azores Standard Time";
    azores.standardOffset = -60;
    azores.daylightOffset = 0;
    azores.standard = {5, 0, 10, 1, 0, 0};
    azores.daylight = {5, 0, 3, 0, 0, 0};
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&azores, Ole(2024, 7, 1, 12)), Ole(2024, 7, 1, 12));
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&azores, Ole(2024, 1, 15, 12)), Ole(2024, 1, 15, 13));
}

// Each case damages one field of an otherwise valid Berlin zone. Every case must fail Usable, make
// the conversion throw InvalidTimezone with the given message and code, and log the failure. 2880
// minutes is 48 hours.
TEST(ConvertTzDoubleToLocalDouble, AZoneThatCannotBeUsedThrows) {
    struct Case {
        const char* what;
        void (*damage)(TimezoneDef&);
    };
    const Case cases[] = {
        {"month 13", [](TimezoneDef& z) { z.standard.month = 13; }},
        {"week 0", [](TimezoneDef& z) { z.daylight.week = 0; }},
        {"weekday 7", [](TimezoneDef& z) { z.standard.weekday = 7; }},
        {"hour 25", [](TimezoneDef& z) { z.daylight.hour = 25; }},
        {"negative minute", [](TimezoneDef& z) { z.standard.minute = -5; }},
        {"offset of two days", [](TimezoneDef& z) { z.standardOffset = 2880; }},
        {"daylight without month", [](TimezoneDef& z) { z.daylight.month = 0; }},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps one case's log lines from satisfying the next case's
        // check.
        Testing::LogCapture log;
        // Starting from a new Berlin each time leaves the one damaged field as the only possible
        // cause.
        TimezoneDef zone = Berlin();
        c.damage(zone);
        EXPECT_FALSE(zone.Usable()) << c.what;
        try {
            ConvertTzDoubleToLocalDouble(&zone, Ole(2024, 7, 1, 12));
            // Reached only if the call returned instead of throwing.
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const InvalidTimezone& e) {
            EXPECT_EQ(e.Message(), "Invalid timezone");
            EXPECT_EQ(e.Code(), "Timezone Exception");
        }
        EXPECT_TRUE(
            log.Contains("ConvertTzDoubleToLocalDouble() - could not convert system time from a timezone to UTC"))
            << c.what;
    }
}

// NaN, negative infinity and -700000 give an empty result and a log line. The store's no-date
// values (949997 and up, and positive infinity) come back unchanged: moving 949997.0 back by
// Berlin's one or two hours would give a value below 949997, which IsRealDate counts as a real
// date.
TEST(ConvertTzDoubleToLocalDouble, ValuesThatAreNoDates) {
    const TimezoneDef berlin = Berlin();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), -700000.0}) {
        Testing::LogCapture log;
        EXPECT_FALSE(ConvertTzDoubleToLocalDouble(&berlin, bad)) << bad;
        EXPECT_TRUE(log.Contains("ConvertTzDoubleToLocalDouble() - could not convert system time to a double"));
    }
    // The store's "no date" stays one, even from a zone east of UTC.
    for (double none : {949997.0, 949998.0, 1e12, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(ConvertTzDoubleToLocalDouble(&berlin, none), none);
}

// A zone with only an id, converted on a UTC machine, must return the same value for OLE dates
// before 1899-12-30. There the negative integer part counts days back while the fraction still
// counts time forward, so -2.75 is 1899-12-28 18:00.
TEST(ConvertTzDoubleToLocalDouble, DatesBefore1900) {
    ScopedTz machine("UTC");
    TimezoneDef utc;
    utc.id = "UTC";
    // -1.25 is 1899-12-29 06:00.
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&utc, -1.25), -1.25);
    EXPECT_EQ(ConvertTzDoubleToLocalDouble(&utc, -2.75), -2.75);
}

// Real dates run from below zero up to just under 949997; 949997 itself, NaN and -700000 are not
// real dates.
TEST(ModelTime, RealDates) {
    EXPECT_TRUE(IsRealDate(0));
    EXPECT_TRUE(IsRealDate(-1.25));
    EXPECT_TRUE(IsRealDate(949996.99));
    EXPECT_FALSE(IsRealDate(949997.0));
    EXPECT_FALSE(IsRealDate(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(IsRealDate(-700000.0));
}

// With the machine in Berlin, model dates are Berlin wall times. TimedText writes UTC with a
// trailing Z when no usable zone is given, and the zone's wall time without Z otherwise.
// DateOnlyText instead falls back to the machine's date, which differs here because Berlin's 01:00
// is still the previous day in UTC and in New York.
TEST(DateText, Forms) {
    ScopedTz machine("Europe/Berlin");
    const TimezoneDef ny = [] {
        TimezoneDef tz;
        tz.id = "Eastern Standard Time";
        tz.standardOffset = -300;
        tz.daylightOffset = -240;
        tz.standard = {1, 0, 11, 2, 0, 0};
        tz.daylight = {2, 0, 3, 2, 0, 0};
        return tz;
    }();
    // Month 14 makes this copy fail Usable, which drives both fallbacks.
    TimezoneDef broken = ny;
    broken.standard.month = 14;
    const double nineBerlin = Ole(2024, 7, 1, 9);  // 07:00 UTC, 03:00 EDT
    EXPECT_EQ(TimedText(nineBerlin, nullptr), "20240701T070000Z");
    EXPECT_EQ(TimedText(nineBerlin, &ny), "20240701T030000");
    EXPECT_EQ(TimedText(nineBerlin, &broken), "20240701T070000Z");  // falls back to UTC
    const double earlyBerlin = Ole(2024, 7, 1, 1);                  // 23:00 UTC the day before
    EXPECT_EQ(DateOnlyText(earlyBerlin, nullptr), "20240701");
    EXPECT_EQ(DateOnlyText(earlyBerlin, &ny), "20240630");
    EXPECT_EQ(DateOnlyText(earlyBerlin, &broken), "20240701");  // falls back to the machine's zone
    // The no-date value, NaN and -700000 give no text at all, with or without a zone.
    for (double none : {949997.0, std::numeric_limits<double>::quiet_NaN(), -700000.0}) {
        EXPECT_FALSE(TimedText(none, nullptr));
        EXPECT_FALSE(DateOnlyText(none, &ny));
    }
}

// Outlook's Pacific zone as the store keeps it: bias 480, standard bias 0,
// daylight bias -60; back to standard on the first Sunday of November at
// 02:00, into daylight time on the second Sunday of March at 02:00.
std::string PacificStruct() {
    // Exactly 48 bytes: TimezoneDefFromStruct refuses the same bytes cut to 47 below.
    const unsigned char pacific[48] = {
        0xE0, 0x01, 0, 0, 0,  0, 0, 0, 0xC4, 0xFF, 0xFF, 0xFF,                     // biases
        0,    0,    0, 0, 11, 0, 0, 0, 1,    0,    2,    0,    0, 0, 0, 0, 0, 0,   // standard year, date
        0,    0,    0, 0, 3,  0, 0, 0, 2,    0,    2,    0,    0, 0, 0, 0, 0, 0};  // daylight year, date
    return std::string(reinterpret_cast<const char*>(pacific), sizeof pacific);
}

// Store biases count minutes west of UTC and the model's offsets count minutes east. So bias 480
// becomes -480, and daylight 480 + (-60) = 420 becomes -420. The structure carries no name, so id
// stays empty.
TEST(TimezoneStruct, FromTheStore) {
    const std::string bytes = PacificStruct();
    const std::optional<TimezoneDef> tz = TimezoneDefFromStruct(bytes);
    ASSERT_TRUE(tz);
    EXPECT_EQ(tz->standardOffset, -480);
    EXPECT_EQ(tz->daylightOffset, -420);
    EXPECT_EQ(tz->standard, (Time::TransitionRule{1, 0, 11, 2, 0, 0}));
    EXPECT_EQ(tz->daylight, (Time::TransitionRule{2, 0, 3, 2, 0, 0}));
    EXPECT_TRUE(tz->Usable());
    EXPECT_TRUE(tz->id.empty());
    EXPECT_FALSE(TimezoneDefFromStruct(bytes.substr(0, 47)));
    // Biases whose sum overflows give a zone that cannot be used, not a wrapped one.
    std::string huge = bytes;
    // TimezoneDefFromStruct still returns a zone here, which is dereferenced directly, but that
    // zone must fail Usable.
    huge.replace(0, 8, "\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 8);
    EXPECT_FALSE(TimezoneDefFromStruct(huge)->Usable());
}

// The machine's own zone, read for a July instant, takes its id from the machine's zone name. Its
// offsets are -300 and -240 minutes, with changes on the second Sunday of March and the first
// Sunday of November at 02:00.
TEST(TimezoneStruct, TheMachinesOwnZone) {
    ScopedTz machine("America/New_York");
    const TimezoneDef tz = MachineTimezoneDef(Time::SecondsFromDateTime(2024, 7, 1));
    EXPECT_EQ(tz.id, "America/New_York");
    EXPECT_EQ(tz.standardOffset, -300);
    EXPECT_EQ(tz.daylightOffset, -240);
    EXPECT_EQ(tz.daylight, (Time::TransitionRule{2, 0, 3, 2, 0, 0}));
    EXPECT_EQ(tz.standard, (Time::TransitionRule{1, 0, 11, 2, 0, 0}));
}

// What each of the store's two zone properties, present, missing or
// damaged, gives the item's zone; the machine is in Berlin.
TEST(TimezoneStruct, TheItemsZoneFromWhatTheStoreHas) {
    // A usable structure supplies the offsets and rules; otherwise the machine's Berlin numbers
    // are used. A non-empty description supplies the id; otherwise the machine's zone name does. A
    // structure that is too short is logged with its byte count, and every result must be usable.
    ScopedTz machine("Europe/Berlin");
    const int64_t july = Time::SecondsFromDateTime(2024, 7, 1);
    const TimezoneDef pacific = *TimezoneDefFromStruct(PacificStruct());
    const TimezoneDef berlin = Berlin();
    const std::string description = "(UTC-08:00) Pacific Time (US & Canada)";
    const std::string shortStruct = PacificStruct().substr(0, 20);
    struct Case {
        const char* what;
        std::optional<std::string> structure;
        std::optional<std::string> description;
        // Refers to pacific or berlin above, which outlive the case table.
        const TimezoneDef& numbers;
        const char* id;
        const char* logged = nullptr;
    };
    const Case cases[] = {
        {"both", PacificStruct(), description, pacific, description.c_str()},
        {"structure only", PacificStruct(), std::nullopt, pacific, "Europe/Berlin"},
        {"empty description", PacificStruct(), "", pacific, "Europe/Berlin"},
        {"description only", std::nullopt, description, berlin, description.c_str()},
        {"neither", std::nullopt, std::nullopt, berlin, "Europe/Berlin"},
        {"short structure", shortStruct, description, berlin, description.c_str(),
         "**Warning**: Time zone structure of 20 bytes is too short; the machine's zone is used"},
        {"empty structure", "", std::nullopt, berlin, "Europe/Berlin",
         "**Warning**: Time zone structure of 0 bytes is too short; the machine's zone is used"},
    };
    for (const Case& c : cases) {
        Testing::LogCapture log;
        // The views point into the case's own strings, which live until the loop moves on.
        const auto view = [](const std::optional<std::string>& text) {
            return text ? std::optional<std::string_view>(*text) : std::nullopt;
        };
        const TimezoneDef tz = StoreTimezoneDef(view(c.structure), view(c.description), july);
        EXPECT_EQ(tz.id, c.id) << c.what;
        EXPECT_EQ(tz.standardOffset, c.numbers.standardOffset) << c.what;
        EXPECT_EQ(tz.daylightOffset, c.numbers.daylightOffset) << c.what;
        EXPECT_EQ(tz.standard, c.numbers.standard) << c.what;
        EXPECT_EQ(tz.daylight, c.numbers.daylight) << c.what;
        EXPECT_TRUE(tz.Usable()) << c.what;
        // Cases without an expected warning must log no warning line at all.
        if (c.logged) EXPECT_TRUE(log.Contains(c.logged)) << c.what;
        else EXPECT_TRUE(log.LinesStartingWith("**Warning**").empty()) << c.what;
    }
}

TEST(TimezoneId, CleanedForTheServer) {
    // Each ':' becomes '.' and each ';' becomes ' /', so '; ' turns into ' / ' and ';Rome' into '
    // /Rome'; empty input stays empty.
    EXPECT_EQ(CleanTimezoneId("(UTC+01:00) Amsterdam; Berlin;Rome"), "(UTC+01.00) Amsterdam / Berlin /Rome");
    EXPECT_EQ(CleanTimezoneId(""), "");
}

}  // namespace
}  // namespace Talvex::Mail
