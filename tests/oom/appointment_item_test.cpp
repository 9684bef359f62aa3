// The appointment and task views read from store messages that pstgen builds
// from descriptions: times on the machine's clock in three zones, the series'
// pattern, each changed occurrence's own message found by its replace time,
// task dates that no zone moves, and damaged items reported, not crashed on.
#include <gtest/gtest.h>

#include "platform/mapi/entry_ids.h"
#include "platform/oom/appointment_item.h"
#include "platform/oom/exception_messages.h"
#include "platform/time/ole_date.h"
#include "platform/time/rule_zone.h"
#include "tests/support/described_store.h"
#include "tests/support/scoped_tz.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::Oom {
namespace {

namespace M = Platform::Mapi;

// The weekly series has three exceptions, which the tests expect at indexes 0, 1 and 2: a deleted
// 9 August occurrence with no message, a 23 August one moved to 09:00 with its own subject and
// body, and an 8 November one moved to 10:00 in Room 2. The last two have messages of their own,
// and the November one falls after Pacific daylight time ends.
const char* kDescription = R"json({
  "store": {"name": "Views"},
  "folders": [
    {"name": "Calendar", "class": "IPF.Appointment", "items": [
      {"subject": "Weekly status", "body": "Every Tuesday",
       "appointment": {
         "start": "2016-08-02T08:00:00", "end": "2016-08-02T08:30:00", "timeZone": "Pacific Standard Time",
         "location": "Room 1", "reminder": 15,
         "recurrence": {"type": "weekly", "days": ["tuesday"], "deleted": ["2016-08-09"],
           "exceptions": [
             {"date": "2016-08-23", "start": "2016-08-23T09:00:00", "end": "2016-08-23T09:30:00",
              "subject": "Status (moved)", "body": "Moved to nine"},
             {"date": "2016-11-08", "start": "2016-11-08T10:00:00", "end": "2016-11-08T10:30:00",
              "location": "Room 2"}]}}},
      {"subject": "Day off", "appointment": {"start": "2026-03-10T00:00:00", "end": "2026-03-11T00:00:00",
        "timeZone": "W. Europe Standard Time", "allDay": true, "busy": "oof"}}
    ]},
    {"name": "Tasks", "class": "IPF.Task", "items": [
      {"subject": "Report", "task": {"status": 1, "percentComplete": 0.5, "start": "2026-03-02T00:00:00Z",
        "due": "2026-03-09T00:00:00Z", "recurrence": {"type": "weekly", "days": ["monday"], "count": 20}}}
    ]}
  ]})json";

// gtest builds a new fixture for every test, so each test starts from a freshly described store
// and the changes one test makes do not reach the others.
class Views : public ::testing::Test {
protected:
    // The damaged-item test relies on this being the data the store serves, so changes made
    // through it show in messages opened afterwards.
    std::shared_ptr<M::MessageData> Data(const std::string& subject) { return store_.Data(subject); }
    // Through the object model's lookup by entry id.
    std::shared_ptr<M::Message> Open(const std::string& subject) {
        // An unknown subject gives null without an expectation failure; a failed lookup records
        // one and returns whatever came back.
        auto data = store_.Data(subject);
        if (!data) return nullptr;
        std::shared_ptr<M::Message> message;
        EXPECT_EQ(GetItemFromId(store_.Store(), M::MakePstEntryId(store_.Backend().RecordKey(), data->nid), message),
                  M::S_OK);
        return message;
    }

    TestSupport::DescribedStore store_{kDescription};
};

// Seconds since 1970 of a civil UTC time.
int64_t Utc(int y, int mo, int d, int h, int mi) { return Time::SecondsFromDateTime(y, mo, d, h, mi); }

TEST_F(Views, AppointmentTimesAreInstantsOnTheMachinesClock) {
    struct Zone {
        const char* tz;
        double start;  // 08:00 PDT = 15:00 UTC on the machine's clock
    };
    // Each expected start is the same instant as wall time in the machine's zone: Berlin is two
    // hours ahead of UTC in August and Kolkata five and a half, giving 17:00 and 20:30.
    const Zone zones[] = {
        {"UTC", Time::SecondsToOleDate(Utc(2016, 8, 2, 15, 0))},
        {"Europe/Berlin", Time::SecondsToOleDate(Utc(2016, 8, 2, 17, 0))},
        {"Asia/Kolkata", Time::SecondsToOleDate(Utc(2016, 8, 2, 20, 30))},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        // The zone is switched for this iteration only, and the message is reopened each time, so
        // every read happens under that zone.
        TestSupport::ScopedTz tz(zone.tz);
        auto message = Open("Weekly status");
        ASSERT_TRUE(message);
        AppointmentItem item;
        ASSERT_EQ(ReadAppointment(*message, item), M::S_OK);
        // startUtc and endUtc are the same in every zone; only start and end follow the machine's
        // clock.
        EXPECT_EQ(item.startUtc, Utc(2016, 8, 2, 15, 0));
        EXPECT_EQ(item.endUtc, Utc(2016, 8, 2, 15, 30));
        EXPECT_DOUBLE_EQ(item.start, zone.start);
        // OLE dates count days, so 30 minutes adds 30 / 1440 of a day.
        EXPECT_DOUBLE_EQ(item.end, zone.start + 30 / 1440.0);
        EXPECT_EQ(item.duration, 30);
        EXPECT_TRUE(item.isRecurring);
        EXPECT_FALSE(item.allDayEvent);
        EXPECT_EQ(item.location, "Room 1");
        EXPECT_TRUE(item.reminderSet);
        EXPECT_EQ(item.reminderMinutesBeforeStart, 15);
        ASSERT_TRUE(item.timeZoneStruct);
        EXPECT_GE(item.timeZoneStruct->size(), 48u);
    }
}

TEST_F(Views, ChangedOccurrencesFindTheirOwnMessages) {
    auto message = Open("Weekly status");
    ASSERT_TRUE(message);
    AppointmentItem item;
    ASSERT_EQ(ReadAppointment(*message, item), M::S_OK);
    const PatternResult pattern = GetRecurrencePattern(item);
    ASSERT_TRUE(pattern.pattern) << pattern.error;
    ASSERT_EQ(pattern.pattern->exceptions.size(), 3u);

    const ExceptionMessages messages = OpenExceptionMessages(*message);
    EXPECT_TRUE(messages.problems.empty());
    // Three pattern exceptions but two messages, because the deleted occurrence has none.
    ASSERT_EQ(messages.messages.size(), 2u);
    // Pacific time: -8 h, -7 h in daylight time (until 2016-11-06).
    const Time::RuleZone pacific{-480, -420, {1, 0, 11, 2, 0, 0}, {2, 0, 3, 2, 0, 0}};
    // Converts wall-clock seconds to UTC with the Pacific rules; FindExceptionMessage uses it to
    // match an occurrence's original date to a message.
    auto wallToUtc = [&](int64_t wall) -> std::optional<int64_t> { return pacific.WallToUtc(wall); };

    const PatternException& deleted = pattern.pattern->exceptions[0];
    EXPECT_TRUE(deleted.deleted);
    const PatternException& moved = pattern.pattern->exceptions[1];
    const ExceptionMessage* own = FindExceptionMessage(messages, moved.originalDate, wallToUtc);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->item.subject, "Status (moved)");
    // 09:00 on 23 August under daylight time's -7 hours is 16:00 UTC.
    EXPECT_EQ(own->item.startUtc, Utc(2016, 8, 23, 16, 0));
    // The pattern's own record for the exception carries the subject too, apart from the opened
    // message.
    EXPECT_EQ(moved.record->subject, "Status (moved)");
    // The one after the change to standard time is found with the other offset.
    const PatternException& november = pattern.pattern->exceptions[2];
    const ExceptionMessage* second = FindExceptionMessage(messages, november.originalDate, wallToUtc);
    ASSERT_TRUE(second);
    // 10:00 on 8 November under standard time's -8 hours is 18:00 UTC.
    EXPECT_EQ(second->item.startUtc, Utc(2016, 11, 8, 18, 0));
    EXPECT_EQ(second->item.location, "Room 2");
    // The deleted occurrence has no message of its own.
    EXPECT_FALSE(FindExceptionMessage(messages, deleted.originalDate, wallToUtc));
}

TEST_F(Views, AnAllDayEventKeepsItsFlagAndBusyStatus) {
    auto message = Open("Day off");
    ASSERT_TRUE(message);
    AppointmentItem item;
    ASSERT_EQ(ReadAppointment(*message, item), M::S_OK);
    EXPECT_TRUE(item.allDayEvent);
    // One whole day, 10 to 11 March, is 1440 minutes.
    EXPECT_EQ(item.duration, 1440);
    // The description's "oof" reads back as busy status 3.
    EXPECT_EQ(item.busyStatus, 3);
    EXPECT_FALSE(item.isRecurring);
    // A non-recurring item yields an error from GetRecurrencePattern, not a pattern.
    EXPECT_NE(GetRecurrencePattern(item).error, "");
}

TEST_F(Views, TaskDatesAreNotMovedByTheMachinesZone) {
    // New York and Chatham lie on opposite sides of UTC, Chatham with a quarter-hour offset, so
    // any shift by the machine's zone would move these midnights.
    for (const char* zone : {"UTC", "America/New_York", "Pacific/Chatham"}) {
        SCOPED_TRACE(zone);
        TestSupport::ScopedTz tz(zone);
        auto message = Open("Report");
        ASSERT_TRUE(message);
        TaskItem task;
        ASSERT_EQ(ReadTask(*message, task), M::S_OK);
        // The dates equal the described UTC midnights whatever zone the machine is in.
        EXPECT_DOUBLE_EQ(task.startDate, Time::SecondsToOleDate(Utc(2026, 3, 2, 0, 0)));
        EXPECT_DOUBLE_EQ(task.dueDate, Time::SecondsToOleDate(Utc(2026, 3, 9, 0, 0)));
        EXPECT_EQ(task.status, 1);
        EXPECT_DOUBLE_EQ(task.percentComplete, 0.5);
        EXPECT_TRUE(task.isRecurring);
        const PatternResult p = GetRecurrencePattern(task);
        ASSERT_TRUE(p.pattern) << p.error;
        EXPECT_EQ(p.pattern->recurrenceType, RecurrenceType::Weekly);
        // occurrences matches the description's count of 20.
        EXPECT_EQ(p.pattern->occurrences, 20);
    }
}

TEST_F(Views, DamagedItemsAreReportedNotCrashedOn) {
    auto data = Data("Weekly status");
    ASSERT_TRUE(data);
    // The recurrence blob's tag comes from the named-property mapping, so it is looked up in the
    // backend rather than written as a fixed tag.
    const uint32_t recur = PstGen::Named(store_.Backend(), M::PSETID_Appointment, 0x8216, M::PT_BINARY);
    std::string blob = M::GetFromMap(data->props, recur, false).s;
    ASSERT_FALSE(blob.empty());

    // A truncated blob.
    M::SetProp(data->props, M::Binary(recur, blob.substr(0, 40)));
    {
        // With the blob cut to 40 bytes ReadAppointment still succeeds; only GetRecurrencePattern
        // reports the damage, with "truncated" in its error.
        AppointmentItem item;
        ASSERT_EQ(ReadAppointment(*Open("Weekly status"), item), M::S_OK);
        const PatternResult p = GetRecurrencePattern(item);
        EXPECT_FALSE(p.pattern);
        EXPECT_NE(p.error.find("truncated"), std::string::npos) << p.error;
    }
    // The full blob is restored so the next part fails only through the exception message.
    M::SetProp(data->props, M::Binary(recur, blob));

    // An exception message that cannot be opened: named, and the other one still found.
    ASSERT_EQ(data->attachments.size(), 2u);
    // With the embedded data cleared and openEmbedded failing, the first exception message cannot
    // be opened: one problem is reported and the other message is still returned.
    data->attachments[0].embedded.reset();
    data->attachments[0].openEmbedded = [](std::shared_ptr<const M::MessageData>&) { return M::MAPI_E_CORRUPT_DATA; };
    const ExceptionMessages messages = OpenExceptionMessages(*Open("Weekly status"));
    ASSERT_EQ(messages.problems.size(), 1u);
    EXPECT_NE(messages.problems[0].find("cannot be opened"), std::string::npos) << messages.problems[0];
    EXPECT_EQ(messages.messages.size(), 1u);
}

}  // namespace
}  // namespace Talvex::Oom
