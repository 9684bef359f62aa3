// Appointments and tasks described for pstgen, converted into the calendar
// model: instants that do not depend on the machine's zone, the rule and its
// end for each kind, changed and deleted occurrences with their ids, the
// organizer and attendees with roles and answers, the organizer conversion,
// task fields, and damaged items that still arrive with their problem named.
#include <gtest/gtest.h>

#include "calendar/convert/conversion.h"
#include "calendar/model_time.h"
#include "platform/time/ole_date.h"
#include "tests/support/described_store.h"
#include "tests/support/scoped_tz.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::Mail {
namespace {

namespace M = Platform::Mapi;

// Four appointments and one task, found later by subject. Weekly status is in Pacific time across
// the 2016 change back to standard time, with one deleted and two changed occurrences. The other
// items cover a month-end rule, a two-yearly rule, an organizer under an old address and a
// completed recurring task.
const char* kDescription = R"json({
  "store": {"name": "Conversion"},
  "folders": [
    {"name": "Calendar", "class": "IPF.Appointment", "items": [
      {"subject": "Weekly status", "body": "Every Tuesday",
       "appointment": {
         "start": "2016-08-02T08:00:00", "end": "2016-08-02T08:30:00", "timeZone": "Pacific Standard Time",
         "location": "Room 1",
         "organizer": {"name": "Jane Doe", "email": "jane@example.org"},
         "attendees": [{"name": "Bea", "email": "bea@example.org", "response": "accepted"},
                       {"name": "Room", "email": "room@example.org", "type": "resource"},
                       {"name": "Carl", "email": "carl@example.org", "type": "optional", "response": "declined"}],
         "recurrence": {"type": "weekly", "days": ["tuesday"], "count": 20, "deleted": ["2016-08-09"],
           "exceptions": [
             {"date": "2016-08-23", "start": "2016-08-23T09:00:00", "end": "2016-08-23T09:30:00",
              "subject": "Status (moved)", "body": "Moved to nine"},
             {"date": "2016-11-08", "start": "2016-11-09T10:00:00", "end": "2016-11-09T10:30:00",
              "location": "Room 2"}]}}},
      {"subject": "Month end", "appointment": {"start": "2026-01-31T09:00:00", "end": "2026-01-31T10:00:00",
        "timeZone": "W. Europe Standard Time", "recurrence": {"type": "monthly", "day": 31, "until": "2026-12-31"}}},
      {"subject": "Biennial", "appointment": {"start": "2026-06-15T09:00:00", "end": "2026-06-15T10:00:00",
        "timeZone": "Eastern Standard Time", "recurrence": {"type": "yearly", "interval": 2}}},
      {"subject": "Mine", "appointment": {"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z",
        "organizer": "old.me@example.org", "attendees": [{"name": "Bea", "email": "bea@example.org"}]}}
    ]},
    {"name": "Tasks", "class": "IPF.Task", "items": [
      {"subject": "Report", "task": {"status": 2, "percentComplete": 1.0, "start": "2026-03-02T00:00:00Z",
        "due": "2026-03-09T00:00:00Z", "recurrence": {"type": "weekly", "days": ["monday"], "count": 20}}}
    ]}
  ]})json";

// Each test converts items from one store built from the description above.
class Conversion : public ::testing::Test {
protected:
    // Returns the stored message's data so a test can damage its properties or attachments before
    // converting.
    std::shared_ptr<M::MessageData> Data(const std::string& subject) { return store_.Data(subject); }
    // Converts the item of that subject.
    std::unique_ptr<CalendarItem> Convert(const std::string& subject, ConversionReport& report,
                                          ConversionContext context = Context()) {
        // A missing subject fails the test and returns null instead of converting nothing.
        auto object = store_.Open(subject);
        EXPECT_TRUE(object) << subject;
        if (!object) return nullptr;
        MAPI::MapiMessage message;
        message.Initialize(object);
        auto item = std::make_unique<CalendarItem>();
        // Tasks and appointments go through separate converters. Both must return 0 even for
        // damaged items, whose problems are collected in the report instead.
        const int32_t result = message.IsTask() ? OOMTaskToTalvexAppt(message, *item, context, report)
                                                : OOMApptToTalvexAppt(message, *item, context, report);
        EXPECT_EQ(result, 0);
        return item;
    }
    static ConversionContext Context() {
        ConversionContext context("me@example.org", true, {{"me@example.org", "old.me@example.org"}}, nullptr);
        // Only SMTP triples resolve, each to its own address; any other type yields an empty
        // address and E_FAIL.
        context.resolve = [](const MAPI::AddressTriple& t, std::string& out) {
            out = t.addressType == "SMTP" ? t.address : "";
            return out.empty() ? M::E_FAIL : M::S_OK;
        };
        return context;
    }

    TestSupport::DescribedStore store_{kDescription};
};

int64_t Utc(int y, int mo, int d, int h, int mi) { return Time::SecondsFromDateTime(y, mo, d, h, mi); }
// A date that cannot be converted gives -1, which fails the comparison instead of throwing.
int64_t InstantOf(double modelDate) { return LocalDateToUtc(modelDate).value_or(-1); }

// The expected instants are fixed UTC values (08:00 PDT is 15:00 UTC), so the series and its
// occurrences must not move with any of the three machine zones.
TEST_F(Conversion, ASeriesHasTheSameInstantsWhereverTheImportRuns) {
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/Sao_Paulo"}) {
        SCOPED_TRACE(zone);
        TestSupport::ScopedTz tz(zone);
        ConversionReport report;
        auto item = Convert("Weekly status", report);
        ASSERT_TRUE(item);
        // The message is streamed only on failure, when problems has at least one entry for
        // front() to return.
        EXPECT_TRUE(report.problems.empty()) << report.problems.front();
        const Comp& series = *item->defaultInvite->First();
        EXPECT_EQ(InstantOf(series.start), Utc(2016, 8, 2, 15, 0));
        EXPECT_EQ(InstantOf(series.end), Utc(2016, 8, 2, 15, 30));
        ASSERT_EQ(series.rules.size(), 1u);
        EXPECT_EQ(series.rules[0].kind, RecurrenceKind::Weekly);
        EXPECT_EQ(series.rules[0].p1, 1);
        // Interval 1 and a day mask holding only Tuesday's bit, with Sunday as bit 0. The count of
        // 20 is kept in end, with hasEndDate false.
        EXPECT_EQ(series.rules[0].p2, 0x04);
        EXPECT_FALSE(series.rules[0].hasEndDate);
        EXPECT_EQ(series.rules[0].end, 20);

        ASSERT_EQ(item->cancellations.size(), 1u);
        // The deleted 2016-08-09 occurrence becomes a cancellation whose recurrence id is its
        // original 08:00 PDT start.
        EXPECT_EQ(InstantOf(*item->cancellations[0]->First()->recurrenceId), Utc(2016, 8, 9, 15, 0));
        ASSERT_EQ(item->exceptions.size(), 2u);
        const Comp& moved = *item->exceptions[0]->First();
        EXPECT_EQ(moved.name, "Status (moved)");
        EXPECT_EQ(InstantOf(*moved.recurrenceId), Utc(2016, 8, 23, 15, 0));
        // The moved occurrence keeps its original 15:00 UTC as its id and starts an hour later, at
        // 09:00 PDT.
        EXPECT_EQ(InstantOf(moved.start), Utc(2016, 8, 23, 16, 0));
        // After the change to standard time: 08:00 PST is 16:00 UTC; moved a day on.
        const Comp& november = *item->exceptions[1]->First();
        EXPECT_EQ(InstantOf(*november.recurrenceId), Utc(2016, 11, 8, 16, 0));
        // The move to 10:00 PST the next day is 18:00 UTC. Room 2 replaces the location, while the
        // missing subject is taken from the series.
        EXPECT_EQ(InstantOf(november.start), Utc(2016, 11, 9, 18, 0));
        EXPECT_EQ(november.location, "Room 2");
        EXPECT_EQ(november.name, "Weekly status");
    }
}

TEST_F(Conversion, OrganizerAndAttendeesKeepRolesAndAnswers) {
    ConversionReport report;
    auto item = Convert("Weekly status", report);
    ASSERT_TRUE(item);
    const Comp& series = *item->defaultInvite->First();
    ASSERT_TRUE(series.organizer);
    EXPECT_EQ(series.organizer->address, "jane@example.org");
    EXPECT_EQ(series.organizer->displayName, "Jane Doe");
    ASSERT_EQ(series.attendees.size(), 3u);
    EXPECT_EQ(series.attendees[0].address, "bea@example.org");
    // Attendees keep the description's order. Bea has no type and becomes required, the room
    // becomes a non-participant resource, and Carl is optional and declined.
    EXPECT_EQ(series.attendees[0].role, Role::Required);
    EXPECT_EQ(series.attendees[0].partStat, PartStat::Accepted);
    EXPECT_EQ(series.attendees[1].role, Role::NonParticipant);
    EXPECT_EQ(series.attendees[1].cuType, CuType::Resource);
    EXPECT_EQ(series.attendees[2].role, Role::Optional);
    EXPECT_EQ(series.attendees[2].partStat, PartStat::Declined);
    // An occurrence without recipients of its own keeps the series' attendees.
    EXPECT_EQ(item->exceptions[0]->First()->attendees.size(), 3u);
}

TEST_F(Conversion, TheOldOrganizerAddressBecomesTheTargetAccount) {
    ConversionReport report;
    auto item = Convert("Mine", report);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->defaultInvite->First()->organizer);
    EXPECT_EQ(item->defaultInvite->First()->organizer->address, "me@example.org");

    ConversionContext keep = Context();
    keep.convertOrganizer = false;
    auto kept = Convert("Mine", report, keep);
    // With conversion off, the stored old address stays.
    EXPECT_EQ(kept->defaultInvite->First()->organizer->address, "old.me@example.org");
}

TEST_F(Conversion, MonthEndAndBiennialRulesMeanWhatTheStoreMeans) {
    ConversionReport report;
    auto monthEnd = Convert("Month end", report);
    // A monthly rule on day 31 becomes a by-position rule with position 5 and all seven weekday
    // bits (0x7F), and the until date gives it an end date.
    const RecurrenceRule& last = monthEnd->defaultInvite->First()->rules.at(0);
    EXPECT_EQ(last.kind, RecurrenceKind::MonthlyByPosition);
    EXPECT_EQ(last.p2, 5);
    EXPECT_EQ(last.p3, 0x7F);
    EXPECT_TRUE(last.hasEndDate);

    auto biennial = Convert("Biennial", report);
    const RecurrenceRule& every2 = biennial->defaultInvite->First()->rules.at(0);
    // Every two years becomes a monthly-by-day rule of 24 months on the 15th, the start's day.
    // With no count or until, end is 0 and there is no end date.
    EXPECT_EQ(every2.kind, RecurrenceKind::MonthlyByDay);
    EXPECT_EQ(every2.p1, 24);
    EXPECT_EQ(every2.p2, 15);
    EXPECT_FALSE(every2.hasEndDate);
    EXPECT_EQ(every2.end, 0);
}

TEST_F(Conversion, TaskFieldsAndDatesThatNoZoneMoves) {
    // Task dates must stay at the UTC midnights given, whether the machine is at UTC, at Chatham's
    // quarter-hour offset or in New York.
    for (const char* zone : {"UTC", "Pacific/Chatham", "America/New_York"}) {
        SCOPED_TRACE(zone);
        TestSupport::ScopedTz tz(zone);
        ConversionReport report;
        auto item = Convert("Report", report);
        ASSERT_TRUE(item);
        const Comp& task = *item->defaultInvite->First();
        EXPECT_TRUE(task.isTask);
        // Status 2 maps to Completed, and a fraction of 1.0 maps to 100 percent.
        EXPECT_EQ(task.taskStatus, TaskStatus::Completed);
        EXPECT_EQ(task.percentComplete, 100);
        EXPECT_DOUBLE_EQ(task.start, Time::SecondsToOleDate(Utc(2026, 3, 2, 0, 0)));
        EXPECT_DOUBLE_EQ(task.end, Time::SecondsToOleDate(Utc(2026, 3, 9, 0, 0)));
        ASSERT_TRUE(task.organizer);
        // The task names no organizer, yet the target account is set as one.
        EXPECT_EQ(task.organizer->address, "me@example.org");
        ASSERT_EQ(task.rules.size(), 1u);
        EXPECT_EQ(task.rules[0].end, 20);
    }
}

TEST_F(Conversion, DamagedSeriesArriveWithTheirProblemNamed) {
    auto data = Data("Weekly status");
    // Finds the id of the binary named property that holds this test's recurrence blob, so the
    // blob can be damaged and later put back.
    const uint32_t recur = PstGen::Named(store_.Backend(), M::PSETID_Appointment, 0x8216, M::PT_BINARY);
    const std::string blob = M::GetFromMap(data->props, recur, false).s;

    // A garbled blob: the item arrives as its first occurrence, the problem named.
    std::string garbled = blob;
    // Changing one byte garbles the blob. The conversion still returns 0, names the problem and
    // drops the recurrence.
    garbled[6] = 0x09;
    M::SetProp(data->props, M::Binary(recur, garbled));
    ConversionReport report;
    auto item = Convert("Weekly status", report);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("pattern type"), std::string::npos) << report.problems[0];
    EXPECT_FALSE(item->defaultInvite->First()->isRecurring);
    // The intact blob is put back so the next sections start from a valid series.
    M::SetProp(data->props, M::Binary(recur, blob));

    // An exception message that cannot be opened: named; that occurrence keeps
    // the series' record of it, the rest arrives.
    data->attachments[0].embedded.reset();
    // The first attachment's embedded message is dropped and opening it fails. The attachment
    // stays broken for the threshold section below.
    data->attachments[0].openEmbedded = [](std::shared_ptr<const M::MessageData>&) { return M::MAPI_E_CORRUPT_DATA; };
    ConversionReport second;
    auto series = Convert("Weekly status", second);
    EXPECT_EQ(second.problems.size(), 2u);
    EXPECT_EQ(series->exceptions.size(), 2u);
    EXPECT_EQ(series->cancellations.size(), 1u);
    // The occurrence whose message failed to open still gets its subject from the series' own
    // record.
    EXPECT_EQ(series->exceptions[0]->First()->name, "Status (moved)");

    // Over the threshold: no exception converted, and the report says so.
    ConversionContext low = Context();
    // A threshold of 2, against three deleted and changed occurrences.
    low.exceptionThreshold = 2;
    ConversionReport third;
    auto bare = Convert("Weekly status", third, low);
    EXPECT_TRUE(third.tooManyExceptions);
    // Three is the one deleted date plus the two changed dates of the description.
    EXPECT_EQ(third.exceptionCount, 3u);
    EXPECT_TRUE(bare->exceptions.empty());
}

}  // namespace
}  // namespace Talvex::Mail
