// The object model's recurrence pattern computed from blobs pstgen writes, for
// every rule kind and every end kind: the type and day fields by hand, and the
// occurrence dates, the occurrence count and the last date against pstgen's
// own expansion of the same rule (written independently of the reader).
#include <gtest/gtest.h>

#include <climits>

#include "platform/oom/occurrences.h"
#include "platform/oom/recurrence_pattern.h"
#include "tools/pstgen/recurrence.h"
#include "tools/pstgen/time_zones.h"

namespace Talvex::Oom {
namespace {

using PstGen::DayNumber;
using PstGen::RecurKind;
using PstGen::Recurrence;

// pstgen counts days from 1601-01-01; OLE dates count from 1899-12-30.
double OleOfDay(int64_t day) { return static_cast<double>(day - DayNumber(1899, 12, 30)); }

// One rule and the pattern fields the reader must derive from it. A field the rule kind has no use
// for is expected to be 0, and instance 5 stands for the last weekday of its kind in the month.
struct Case {
    const char* name;
    Recurrence rule;
    RecurrenceType type;
    int32_t interval;
    int32_t dayOfWeekMask;
    int32_t dayOfMonth;
    int32_t instance;
    int32_t monthOfYear;
};

// Sets only the fields given; the "no end" cases use it alone, and Count or Until add the end.
// Mask, day and nth default to 0 for kinds that don't use them.
Recurrence Rule(RecurKind kind, int interval, int64_t start, uint32_t mask = 0, int day = 0, int nth = 0) {
    Recurrence r;
    r.kind = kind;
    r.interval = interval;
    r.startDay = start;
    r.dayMask = mask;
    r.dayOfMonth = day;
    r.nth = nth;
    return r;
}
// Takes the rule by value and returns the changed copy, so the helpers nest as Count(Rule(...),
// 10).
Recurrence Count(Recurrence r, int count) {
    r.count = count;
    return r;
}
Recurrence Until(Recurrence r, int64_t until) {
    r.untilDay = until;
    return r;
}
// In the every-2-weeks case the series starts Wednesday 2026-03-04 with weeks from Monday (1). So
// the week start decides which weeks are the second ones.
Recurrence WeekFrom(Recurrence r, int firstDay) {
    r.firstDayOfWeek = firstDay;
    return r;
}

// Built once in a function-local static. The yearly cases take monthOfYear from the start date: 29
// February gives 2, 15 June gives 6.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"every 3 days, 10 times", Count(Rule(RecurKind::Daily, 3, DayNumber(2026, 3, 2)), 10), RecurrenceType::Daily,
         3, 0, 0, 0, 0},
        {"every day, no end", Rule(RecurKind::Daily, 1, DayNumber(2026, 3, 2)), RecurrenceType::Daily, 1, 0, 0, 0, 0},
        {"weekdays until a date",
         Until(Rule(RecurKind::Weekly, 1, DayNumber(2026, 3, 2), 0x3E), DayNumber(2026, 4, 30)), RecurrenceType::Weekly,
         1, 0x3E, 0, 0, 0},
        {"every 2 weeks Mon Wed Fri from Monday, 15 times",
         WeekFrom(Count(Rule(RecurKind::Weekly, 2, DayNumber(2026, 3, 4), 0x2A), 15), 1), RecurrenceType::Weekly, 2,
         0x2A, 0, 0, 0},
        {"weekly Sunday and Saturday, no end", Rule(RecurKind::Weekly, 1, DayNumber(2026, 1, 3), 0x41),
         RecurrenceType::Weekly, 1, 0x41, 0, 0, 0},
        {"monthly on day 31, 12 times", Count(Rule(RecurKind::Monthly, 1, DayNumber(2026, 1, 31), 0, 31), 12),
         RecurrenceType::Monthly, 1, 0, 31, 0, 0},
        {"every 3 months on day 15 until a date",
         Until(Rule(RecurKind::Monthly, 3, DayNumber(2026, 2, 15), 0, 15), DayNumber(2028, 1, 1)),
         RecurrenceType::Monthly, 3, 0, 15, 0, 0},
        {"second Tuesday monthly until a date",
         Until(Rule(RecurKind::MonthNth, 1, DayNumber(2026, 1, 13), 0x04, 0, 2), DayNumber(2026, 12, 31)),
         RecurrenceType::MonthNth, 1, 0x04, 0, 2, 0},
        {"last Friday every 2 months, no end", Rule(RecurKind::MonthNth, 2, DayNumber(2026, 1, 30), 0x20, 0, 5),
         RecurrenceType::MonthNth, 2, 0x20, 0, 5, 0},
        {"last weekday of the month, 6 times",
         Count(Rule(RecurKind::MonthNth, 1, DayNumber(2026, 1, 30), 0x3E, 0, 5), 6), RecurrenceType::MonthNth, 1, 0x3E,
         0, 5, 0},
        {"yearly on 29 February, 8 times", Count(Rule(RecurKind::Yearly, 1, DayNumber(2024, 2, 29), 0, 29), 8),
         RecurrenceType::Yearly, 1, 0, 29, 0, 2},
        {"every 2 years on 15 June until a date",
         Until(Rule(RecurKind::Yearly, 2, DayNumber(2026, 6, 15), 0, 15), DayNumber(2036, 12, 31)),
         RecurrenceType::Yearly, 2, 0, 15, 0, 6},
        {"fourth Thursday of November, 5 times",
         Count(Rule(RecurKind::YearNth, 1, DayNumber(2026, 11, 26), 0x10, 0, 4), 5), RecurrenceType::YearNth, 1, 0x10,
         0, 4, 11},
        {"last Sunday of October, no end", Rule(RecurKind::YearNth, 1, DayNumber(2026, 10, 25), 0x01, 0, 5),
         RecurrenceType::YearNth, 1, 0x01, 0, 5, 10},
    };
    return cases;
}

TEST(RecurrencePattern, EveryRuleKindAndEndKindAgreesWithPstgen) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // 10:00-11:30 local; two deleted occurrences (the 2nd and 4th) where the series has them.
        const std::vector<int64_t> days = c.rule.Days(INT64_MAX / 2, 400);
        // Deletions go only to series with more than four dates, so the indices 1 and 3 are always
        // in range.
        std::vector<int64_t> deleted;
        if (days.size() > 4) deleted = {days[1], days[3]};
        // 600 and 690 are minutes after midnight, 10:00 and 11:30. That gives the expected
        // startTime 10/24, endTime 11.5/24 and duration 90. The empty braces mean no changed
        // occurrences.
        const std::string bytes = PstGen::AppointmentRecurBlob(c.rule, 600, 690, {}, deleted);
        const BlobResult read = ReadRecurrenceBlob(bytes, BlobKind::Appointment);
        ASSERT_TRUE(read.blob) << read.error;
        const PatternResult result = PatternFromBlob(*read.blob);
        ASSERT_TRUE(result.pattern) << result.error;
        const RecurrencePattern& p = *result.pattern;

        EXPECT_EQ(p.recurrenceType, c.type);
        EXPECT_EQ(p.interval, c.interval);
        EXPECT_EQ(p.dayOfWeekMask, c.dayOfWeekMask);
        EXPECT_EQ(p.dayOfMonth, c.dayOfMonth);
        EXPECT_EQ(p.instance, c.instance);
        EXPECT_EQ(p.monthOfYear, c.monthOfYear);
        // The start date goes through OleOfDay: pstgen's day number minus that of 1899-12-30.
        EXPECT_DOUBLE_EQ(p.patternStartDate, OleOfDay(c.rule.startDay));
        EXPECT_DOUBLE_EQ(p.startTime, 10 / 24.0);
        EXPECT_DOUBLE_EQ(p.endTime, 11.5 / 24.0);
        EXPECT_EQ(p.duration, 90);
        // Days is called here without the second argument used above. The expected count and last
        // date therefore cover the whole ended series.
        EXPECT_EQ(p.noEndDate, !c.rule.Ends());
        if (c.rule.Ends()) {
            EXPECT_EQ(p.occurrences, static_cast<int32_t>(c.rule.Days(INT64_MAX / 2).size()));
            EXPECT_DOUBLE_EQ(p.patternEndDate, OleOfDay(c.rule.LastDay()));
        }

        // The occurrence dates themselves, the first 400.
        std::vector<int64_t> ours;
        // Minutes divided by 1440 give the day, e.g. d*1440+600 gives d. The vector days still
        // holds the deleted dates, so the schedule must list deleted occurrences too.
        for (uint32_t minutes : ScheduledDates(*read.blob, 400)) ours.push_back(minutes / 1440);
        EXPECT_EQ(ours, days);

        // The deleted occurrences keep the series' time of day.
        ASSERT_EQ(p.exceptions.size(), deleted.size());
        for (size_t i = 0; i < deleted.size(); ++i) {
            EXPECT_TRUE(p.exceptions[i].deleted);
            // The original date is the day plus the series' start time, 10:00 or 10/24 of a day.
            EXPECT_DOUBLE_EQ(p.exceptions[i].originalDate, OleOfDay(deleted[i]) + 10 / 24.0);
        }
    }
}

TEST(RecurrencePattern, EveryWeekdayUnderTheDailyFrequencyIsWeekly) {
    // Outlook's "every weekday" writes the daily frequency with a week pattern.
    Recurrence r = Count(Rule(RecurKind::Weekly, 1, DayNumber(2026, 3, 2), 0x3E), 10);
    // 540 and 600 are minutes after midnight, 09:00 to 10:00.
    std::string bytes = PstGen::AppointmentRecurBlob(r, 540, 600, {}, {});
    // Only the low byte of the little-endian field at offset 4 is changed. The value becomes
    // 0x200A because byte 5 already holds 0x20.
    bytes[4] = 0x0A;  // RecurFrequency 0x200A
    const BlobResult read = ReadRecurrenceBlob(bytes, BlobKind::Appointment);
    ASSERT_TRUE(read.blob) << read.error;
    const PatternResult p = PatternFromBlob(*read.blob);
    ASSERT_TRUE(p.pattern) << p.error;
    EXPECT_EQ(p.pattern->recurrenceType, RecurrenceType::Weekly);
    EXPECT_EQ(p.pattern->dayOfWeekMask, 0x3E);
    // Ten weekdays from Monday 2026-03-02 are the 2nd to 6th and the 9th to 13th. So the pattern
    // must end on Friday 2026-03-13.
    EXPECT_EQ(p.pattern->occurrences, 10);
    EXPECT_DOUBLE_EQ(p.pattern->patternEndDate, OleOfDay(DayNumber(2026, 3, 13)));
}

TEST(RecurrencePattern, ChangedOccurrencesCarryTheirRecordAndNewTimes) {
    Recurrence r = Count(Rule(RecurKind::Daily, 1, DayNumber(2026, 3, 2)), 10);
    PstGen::ExceptionRecord moved;
    const int64_t day = DayNumber(2026, 3, 5);
    // Times are minutes on pstgen's day count: 10:00 on 5 March, the series' own start.
    moved.originalStart = day * 1440 + 600;
    moved.start = (day + 1) * 1440 + 720;  // moved to the next day at noon
    moved.end = moved.start + 30;
    // The flags mark subject and location as overridden, and those two strings are read back
    // below.
    moved.overrideFlags = PstGen::kAroSubject | PstGen::kAroLocation;
    // The non-ASCII bytes check that the subject comes back byte for byte.
    moved.subject = "Moved \xC3\xBC";
    moved.location = "Room 7";
    // The moved occurrence (5 March) falls before the deleted one (8 March). That matches the
    // order of the indices checked below.
    const std::string bytes = PstGen::AppointmentRecurBlob(r, 600, 690, {moved}, {DayNumber(2026, 3, 8)});
    const BlobResult read = ReadRecurrenceBlob(bytes, BlobKind::Appointment);
    ASSERT_TRUE(read.blob) << read.error;
    const PatternResult result = PatternFromBlob(*read.blob);
    ASSERT_TRUE(result.pattern) << result.error;
    const RecurrencePattern& p = *result.pattern;
    ASSERT_EQ(p.exceptions.size(), 2u);
    const PatternException& e = p.exceptions[0];
    EXPECT_FALSE(e.deleted);
    EXPECT_DOUBLE_EQ(e.originalDate, OleOfDay(day) + 10 / 24.0);
    // 0.5 of a day is noon on the day after the original.
    EXPECT_DOUBLE_EQ(e.start, OleOfDay(day + 1) + 0.5);
    ASSERT_TRUE(e.record);
    EXPECT_EQ(e.record->subject, "Moved \xC3\xBC");
    EXPECT_EQ(e.record->location, "Room 7");
    EXPECT_TRUE(p.exceptions[1].deleted);
}

TEST(RecurrencePattern, ATaskPatternHasNoTimesOfDay) {
    Recurrence r = Count(Rule(RecurKind::Weekly, 1, DayNumber(2026, 3, 9), 0x02), 20);
    r.sliding = true;
    // PatternBlob gives only the pattern part, as a task stores it, and it is read as a task.
    // Sliding is expected to come out as regenerate.
    const BlobResult read = ReadRecurrenceBlob(r.PatternBlob({}, {}), BlobKind::Task);
    ASSERT_TRUE(read.blob) << read.error;
    const PatternResult p = PatternFromBlob(*read.blob);
    ASSERT_TRUE(p.pattern) << p.error;
    EXPECT_TRUE(p.pattern->regenerate);
    EXPECT_EQ(p.pattern->occurrences, 20);
    // A task blob has no start and end offsets, so duration and startTime stay 0.
    EXPECT_EQ(p.pattern->duration, 0);
    EXPECT_DOUBLE_EQ(p.pattern->startTime, 0);
}

}  // namespace
}  // namespace Talvex::Oom
