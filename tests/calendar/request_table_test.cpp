// The requests the builder makes, byte for byte, for a table of items; each
// is then sent to the simulator, which must store it and read the same
// instants from it. The machine's zone is Europe/Berlin throughout, so a
// model date of 09:00 in January is 08:00 UTC.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/time/ole_date.h"
#include "rpc/upload.h"
#include "tests/calendar/calendar_sim.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_tz.h"

namespace Talvex::Mail {
namespace {

using Time::SecondsFromDateTime;

// The builder's "now", 1 June 2024 12:00 UTC; whether a reminder is still written is judged
// against it, as the alarm rows show.
const int64_t kNow = SecondsFromDateTime(2024, 6, 1, 12);

// A model date: the machine's wall clock (Berlin).
double Local(int64_t y, int mo, int d, int h = 0, int mi = 0) {
    // The fields become seconds as if they were UTC and then an OLE date, so the number reads as
    // that wall-clock time; the builder interprets it in the machine zone, turning 09:00 on 2
    // January into 08:00Z.
    return Time::SecondsToOleDate(SecondsFromDateTime(y, mo, d, h, mi));
}
// Expected instants in seconds since the epoch; the check multiplies them by 1000 to match the
// server's milliseconds.
int64_t Utc(int64_t y, int mo, int d, int h = 0, int mi = 0) { return SecondsFromDateTime(y, mo, d, h, mi); }

// The six rule fields become week, weekday, month, hour, minute and second in kBerlinTz: week 5 is
// written as -1 and weekday 0 as 1, so standard time starts in the last week of October at 3 and
// daylight time in March at 2.
TimezoneDef& Berlin(Invite& invite) {
    TimezoneDef& tz = invite.AddTimezone("(UTC+01:00) Amsterdam; Berlin");
    tz.standardOffset = 60;
    tz.daylightOffset = 120;
    tz.standard = {5, 0, 10, 3, 0, 0};
    tz.daylight = {5, 0, 3, 2, 0, 0};
    return tz;
}
// The name's colon becomes '.' and its semicolon ' /', as the id shows next to the name given in
// Berlin().
const char* kBerlinTz =
    "<tz id=\"(UTC+01.00) Amsterdam / Berlin\" stdoff=\"60\" dayoff=\"120\">"
    "<standard week=\"-1\" wkday=\"1\" mon=\"10\" hour=\"3\" min=\"0\" sec=\"0\"/>"
    "<daylight week=\"-1\" wkday=\"1\" mon=\"3\" hour=\"2\" min=\"0\" sec=\"0\"/></tz>";
// The attribute that ties a start or end date to the Berlin zone.
const std::string kBerlinId = "tz=\"(UTC+01.00) Amsterdam / Berlin\"";

Attendee Person(const std::string& name, const std::string& address, Role role = Role::Required,
                PartStat partStat = PartStat::NeedsAction, CuType cuType = CuType::Unknown) {
    return Attendee{name, address, role, partStat, cuType};
}

// A single appointment on 2 January 2024, 09:00 to 10:00 (08:00Z to 09:00Z).
Comp& Single(CalendarItem& item, const std::string& name) {
    item.uid = name + "-1";
    item.folderId = 10;
    Comp& comp = item.defaultInvite->AddComponent();
    comp.name = name;
    comp.start = Local(2024, 1, 2, 9);
    comp.end = Local(2024, 1, 2, 10);
    return comp;
}

// A weekly series on Mondays from 8 January 2024, 09:00 to 10:00 Berlin.
Comp& Series(CalendarItem& item, const std::string& name, int32_t count = 5) {
    Comp& comp = Single(item, name);
    comp.start = Local(2024, 1, 8, 9);
    comp.end = Local(2024, 1, 8, 10);
    // Start and end point to the same definition, so the request carries a single tz element for
    // both.
    comp.startTz = comp.endTz = &Berlin(*item.defaultInvite);
    // For a weekly rule: interval 1, weekday mask bit 1 (Monday), not an end date, and the count
    // as the last field, which gives kMondays5.
    comp.AddRule({RecurrenceKind::Weekly, 1, 1 << 1, 0, false, static_cast<double>(count)});
    return comp;
}

// The whole request for an appointment with one default component.
std::string Appt(const std::string& uid, const std::string& invAttributes, const std::string& invChildren,
                 const std::string& afterInv = "", const std::string& beforeInv = "", const std::string& ptst = "NE") {
    return "<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\"><default ptst=\"" + ptst + "\"><m>" + beforeInv +
           "<inv method=\"REQUEST\" " + invAttributes + " uid=\"" + uid + "\" status=\"CONF\">" + invChildren +
           "</inv>" + afterInv + "</m></default></SetAppointmentRequest>";
}
// A new Comp as written: busy, opaque, not all day.
const char* kBusy = "fb=\"B\" transp=\"O\" allDay=\"0\"";
// Single sets no zone, so its Berlin 09:00 and 10:00 are written in UTC with a Z.
const char* kJan2 = "<s d=\"20240102T080000Z\"/><e d=\"20240102T090000Z\"/>";
// A zoned series is written as Berlin wall time with the tz attribute, not in UTC.
const std::string kJan8 = "<s d=\"20240108T090000\" " + kBerlinId + "/><e d=\"20240108T100000\" " + kBerlinId + "/>";
const char* kMondays5 =
    "<recur><add><rule freq=\"WEE\"><interval ival=\"1\"/><byday><wkday day=\"MO\"/></byday>"
    "<count num=\"5\"/></rule></add></recur>";

// An exception of the Monday series on 15 January, 09:00 to 10:00, with
// the given organizer element.
std::string Exception15(const std::string& ptst, const std::string& organizer) {
    // The exception carries the series' uid with an empty name and location, and its exceptId
    // equals its unchanged start.
    return "<except ptst=\"" + ptst + "\"><m>" + kBerlinTz +
           "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"\" loc=\"\" uid=\"Series-1\" "
           "status=\"CONF\"><s d=\"20240115T090000\" " +
           kBerlinId + "/><e d=\"20240115T100000\" " + kBerlinId + "/><exceptId d=\"20240115T090000\" " + kBerlinId +
           "/>" + organizer + "</inv></m></except>";
}

// The Monday series' default component with the given organizer element.
std::string SeriesDefault(const std::string& organizer) {
    // Stops after the default element, so callers append exceptions, cancellations and the closing
    // tag.
    return "<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\"><default ptst=\"NE\"><m>" +
           std::string(kBerlinTz) +
           "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Series\" loc=\"\" uid=\"Series-1\" "
           "status=\"CONF\">" +
           kJan8 + organizer + kMondays5 + "</inv><su>Series</su></m></default>";
}

Comp& AddException15(CalendarItem& item, const Attendee& organizer) {
    Invite& invite = item.AddException();
    Comp& exception = invite.AddComponent();
    exception.startTz = exception.endTz = &Berlin(invite);
    // The recurrence id is the unchanged 09:00 start of the 15 January occurrence.
    exception.recurrenceId = Local(2024, 1, 15, 9);
    exception.start = Local(2024, 1, 15, 9);
    exception.end = Local(2024, 1, 15, 10);
    exception.organizer = organizer;
    return exception;
}

// What the server must read back: component `index`'s date `field` is the
// instant `utc` (seconds), or, for a date without time, the text `date`.
struct Read {
    size_t index;
    const char* field;
    int64_t utc;
    // Set for a date without time; the check then wants d to match and no utc at all.
    const char* date = nullptr;
};

// One table row: fill builds the item and may upload through the simulator, expected gives the
// exact request text, and read lists the stored fields to check.
struct Row {
    const char* name;
    std::function<void(CalendarItem&, Testing::CalendarSim&)> fill;
    // Called after the build with the item, so the text can use values only known then, such as
    // upload ids.
    std::function<std::string(CalendarItem&)> expected;
    std::vector<Read> read;
    // Task rows set kKindTask and then expect a SetTaskRequest with folder 15.
    int kind = kKindAppointment;
    std::vector<std::string> log = {};                    // lines the build must log
    std::function<void(const CalendarItem&)> model = {};  // checks of the item after the build
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string Fixed(const std::string& text) { return text; }
// Most rows expect a fixed text; the macro wraps it in a function of the item, and Fixed turns the
// argument into a std::string.
#define EXPECT_DOC(text) [](CalendarItem&) { return Fixed(text); }

const std::vector<Row>& Rows() {
    // Built once and shared by the parameterized suite; each row runs as its own test under its
    // name.
    static const std::vector<Row> rows = {
        {"PlainAppointment",
         [](CalendarItem& item, auto&) { Single(item, "Plain").location = "Room 1"; },
         EXPECT_DOC(Appt("Plain-1", std::string(kBusy) + " name=\"Plain\" loc=\"Room 1\"", kJan2, "<su>Plain</su>")),
         {{0, "s", Utc(2024, 1, 2, 8)}, {0, "e", Utc(2024, 1, 2, 9)}}},

        {"AllDay",
         [](CalendarItem& item, auto&) {
             // All-day dates are written as days: start at midnight and end at noon on 2 January
             // both give 20240102, stored with d and no utc.
             Comp& comp = Single(item, "Holiday");
             comp.allDay = true;
             comp.start = Local(2024, 1, 2);
             comp.end = Local(2024, 1, 2, 12);  // moved back half a day by the conversion
         },
         EXPECT_DOC(Appt("Holiday-1", "fb=\"B\" transp=\"O\" allDay=\"1\" name=\"Holiday\" loc=\"\"",
                         "<s d=\"20240102\"/><e d=\"20240102\"/>", "<su>Holiday</su>")),
         {{0, "s", 0, "20240102"}, {0, "e", 0, "20240102"}}},

        // The edge case of a weekly series every two weeks on Monday and
        // Wednesday, ten times; it ended before "now", so its reminder is gone.
        {"RecurringInItsZone",
         [](CalendarItem& item, auto&) {
             // Interval 2 with the Monday and Wednesday bits and ten occurrences; with the zone
             // set, start and end are Berlin wall time and the tz element comes before inv.
             Comp& comp = Series(item, "Weekly");
             comp.rules[0] = {RecurrenceKind::Weekly, 2, (1 << 1) | (1 << 3), 0, false, 10};
             comp.reminderMinutes = 15;
         },
         EXPECT_DOC(Appt("Weekly-1", std::string(kBusy) + " name=\"Weekly\" loc=\"\"",
                         kJan8 + "<recur><add><rule freq=\"WEE\"><interval ival=\"2\"/><byday><wkday day=\"MO\"/>"
                                 "<wkday day=\"WE\"/></byday><count num=\"10\"/></rule></add></recur>",
                         "<su>Weekly</su>", kBerlinTz)),
         {{0, "s", Utc(2024, 1, 8, 8)}, {0, "e", Utc(2024, 1, 8, 9)}}},

        // A zone without daylight time has only its offset; an endless
        // series keeps its reminder.
        {"ZoneWithoutDaylightTime",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Daily");
             TimezoneDef& tz = item.defaultInvite->AddTimezone("India Standard Time");
             // 330 minutes east: 09:00 Berlin (08:00Z) is 13:30 India time, and with no daylight
             // offset only stdoff is written.
             tz.standardOffset = 330;
             comp.startTz = comp.endTz = &tz;
             // A last field of 0 writes no count element, so the rule has no end.
             comp.AddRule({RecurrenceKind::Daily, 1, 0, 0, false, 0});
             // Written as a display alarm 15 minutes before the start.
             comp.reminderMinutes = 15;
         },
         EXPECT_DOC(Appt("Daily-1", std::string(kBusy) + " name=\"Daily\" loc=\"\"",
                         "<s d=\"20240102T133000\" tz=\"India Standard Time\"/>"
                         "<e d=\"20240102T143000\" tz=\"India Standard Time\"/>"
                         "<recur><add><rule freq=\"DAI\"><interval ival=\"1\"/></rule></add></recur>"
                         "<alarm action=\"DISPLAY\"><trigger><rel related=\"START\" neg=\"1\" m=\"15\"/></trigger>"
                         "</alarm>",
                         "<su>Daily</su>", "<tz id=\"India Standard Time\" stdoff=\"330\"/>")),
         {{0, "s", Utc(2024, 1, 2, 8)}, {0, "e", Utc(2024, 1, 2, 9)}}},

        {"Private",
         [](CalendarItem& item, auto&) { Single(item, "Secret").isPrivate = true; },
         EXPECT_DOC(Appt("Secret-1", std::string(kBusy) + " name=\"Secret\" loc=\"\" class=\"PRI\"", kJan2,
                         "<su>Secret</su>")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        {"FreeTransparentTentative",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Maybe");
             comp.freeBusy = FreeBusy::Free;
             comp.opaque = false;
             comp.status = ApptStatus::Tentative;
             comp.partStat = PartStat::Tentative;
         },
         [](CalendarItem&) {
             // Free, transparent, tentative and tentative answer map to F, T, TENT and TE; only
             // the status needs replacing in the generic text.
             std::string doc = Appt("Maybe-1", "fb=\"F\" transp=\"T\" allDay=\"0\" name=\"Maybe\" loc=\"\"", kJan2,
                                    "<su>Maybe</su>", "", "TE");
             doc.replace(doc.find("status=\"CONF\""), 13, "status=\"TENT\"");
             return doc;
         },
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // Statuses 3 and 4 are not sent.
        {"OutOfOfficeNeedsAction",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Away");
             comp.freeBusy = FreeBusy::OutOfOffice;
             comp.status = ApptStatus::NeedsAction;
             comp.partStat = PartStat::Declined;
         },
         [](CalendarItem&) {
             std::string doc = Appt("Away-1", "fb=\"O\" transp=\"O\" allDay=\"0\" name=\"Away\" loc=\"\"", kJan2,
                                    "<su>Away</su>", "", "DE");
             // 14 characters is ' status="CONF"' with its leading space, so the attribute
             // disappears whole.
             doc.replace(doc.find(" status=\"CONF\""), 14, "");
             return doc;
         },
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        {"TentativeBusyNoStatusCancelled",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Called off");
             comp.freeBusy = FreeBusy::Tentative;
             comp.status = ApptStatus::None;
             comp.partStat = PartStat::Delegated;
         },
         [](CalendarItem&) {
             std::string doc = Appt("Called off-1", "fb=\"T\" transp=\"O\" allDay=\"0\" name=\"Called off\" loc=\"\"",
                                    kJan2, "<su>Called off</su>", "", "DG");
             // Status None is dropped the same way, and Delegated is written as DG.
             doc.replace(doc.find(" status=\"CONF\""), 14, "");
             return doc;
         },
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        {"CancelledStatus",
         [](CalendarItem& item, auto&) { Single(item, "Gone").status = ApptStatus::Cancelled; },
         [](CalendarItem&) {
             std::string doc = Appt("Gone-1", std::string(kBusy) + " name=\"Gone\" loc=\"\"", kJan2, "<su>Gone</su>");
             // 13 characters covers status="CONF" exactly, leaving the space before it.
             doc.replace(doc.find("status=\"CONF\""), 13, "status=\"CANC\"");
             return doc;
         },
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // Every role, answer and user type; only a resource says so.
        {"OrganizerAndAttendees",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Meeting");
             comp.partStat = PartStat::Accepted;
             comp.organizer = Person("Ann", "ann@example.com", Role::Chair, PartStat::Accepted);
             // An attendee with an empty name is written without d; the organizer element carries
             // only name and address, not its role or answer.
             comp.attendees = {
                 Person("Bob", "bob@example.com", Role::Required, PartStat::NeedsAction, CuType::Individual),
                 Person("", "room@example.com", Role::NonParticipant, PartStat::Accepted, CuType::Resource),
                 Person("Chair", "chair@example.com", Role::Chair, PartStat::Delegated, CuType::Group),
                 Person("Opt", "opt@example.com", Role::Optional, PartStat::Tentative, CuType::Room),
                 Person("No", "no@example.com", Role::Required, PartStat::Declined, CuType::Unknown),
             };
         },
         EXPECT_DOC(Appt("Meeting-1", std::string(kBusy) + " name=\"Meeting\" loc=\"\"",
                         std::string(kJan2) +
                             "<or d=\"Ann\" a=\"ann@example.com\"/>"
                             "<at d=\"Bob\" a=\"bob@example.com\" role=\"REQ\" ptst=\"NE\"/>"
                             "<at a=\"room@example.com\" role=\"NON\" cutype=\"RES\" ptst=\"AC\"/>"
                             "<at d=\"Chair\" a=\"chair@example.com\" role=\"CH\" ptst=\"DG\"/>"
                             "<at d=\"Opt\" a=\"opt@example.com\" role=\"OPT\" ptst=\"TE\"/>"
                             "<at d=\"No\" a=\"no@example.com\" role=\"REQ\" ptst=\"DE\"/>",
                         "<su>Meeting</su>", "", "AC")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // A changed occurrence and a deleted one: both carry the id of the
        // occurrence they replace; the deleted one has no method and no end.
        {"ExceptionAndCancellation",
         [](CalendarItem& item, auto&) {
             Comp& series = Series(item, "Series");
             series.organizer = Person("Ann", "ann@example.com", Role::Chair);
             Invite& moved = item.AddException();
             Comp& exception = moved.AddComponent();
             exception.name = "Moved";
             exception.startTz = exception.endTz = &Berlin(moved);
             exception.recurrenceId = Local(2024, 1, 15, 9);
             // Moved from 09:00 to 11:00 on the 15th; the exceptId keeps the original 09:00
             // Berlin, read back as 08:00Z, while the new start reads 10:00Z.
             exception.start = Local(2024, 1, 15, 11);
             exception.end = Local(2024, 1, 15, 12);
             exception.partStat = PartStat::Accepted;
             exception.organizer = series.organizer;
             Invite& deleted = item.AddCancellation();
             Comp& cancellation = deleted.AddComponent();
             cancellation.startTz = cancellation.endTz = &Berlin(deleted);
             // The cancellation sets no start, yet its inv carries an s equal to its exceptId and
             // no e.
             cancellation.recurrenceId = Local(2024, 1, 22, 9);
             cancellation.organizer = series.organizer;
         },
         EXPECT_DOC(
             "<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\"><default ptst=\"NE\"><m>" + std::string(kBerlinTz) +
             "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Series\" loc=\"\" uid=\"Series-1\" "
             "status=\"CONF\">" +
             kJan8 + "<or d=\"Ann\" a=\"ann@example.com\"/>" + kMondays5 +
             "</inv><su>Series</su></m></default>"
             "<except ptst=\"AC\"><m>" +
             kBerlinTz +
             "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Moved\" loc=\"\" uid=\"Series-1\" "
             "status=\"CONF\"><s d=\"20240115T110000\" " +
             kBerlinId + "/><e d=\"20240115T120000\" " + kBerlinId + "/><exceptId d=\"20240115T090000\" " + kBerlinId +
             "/><or d=\"Ann\" a=\"ann@example.com\"/></inv><su>Moved</su></m></except>"
             "<cancel><m>" +
             kBerlinTz +
             "<inv fb=\"B\" transp=\"O\" allDay=\"0\" name=\"\" loc=\"\" uid=\"Series-1\" status=\"CONF\">"
             "<s d=\"20240122T090000\" " +
             kBerlinId + "/><exceptId d=\"20240122T090000\" " + kBerlinId +
             "/><or d=\"Ann\" a=\"ann@example.com\"/></inv></m></cancel></SetAppointmentRequest>"),
         {{0, "s", Utc(2024, 1, 8, 8)},
          {1, "s", Utc(2024, 1, 15, 10)},
          {1, "e", Utc(2024, 1, 15, 11)},
          {1, "exceptId", Utc(2024, 1, 15, 8)},
          {2, "s", Utc(2024, 1, 22, 8)},
          {2, "exceptId", Utc(2024, 1, 22, 8)}},
         kKindAppointment,
         {"CANCEL: START DATE TIME: 20240122T090000", "EXCEPTION: START DATE TIME: 20240115T090000",
          "NOT CANCEL: START DATE TIME: 20240115T110000"}},

        // Exceptions whose organizer differs from the series' are written
        // with the series' organizer: once any differs (compared without
        // regard to case), every one that differs at all (exactly) is
        // replaced, keeping its own role. Cancellations are judged apart.
        {"ExceptionOrganizerDiffers",
         [](CalendarItem& item, auto&) {
             Comp& series = Series(item, "Series");
             series.organizer = Person("Ann", "ann@example.com", Role::Chair);
             // This address equals Ann's except for case, so by itself it would not trigger the
             // replacement.
             AddException15(item, Person("Someone", "ANN@EXAMPLE.COM", Role::Optional));
             // Bob differs even ignoring case and triggers it; then both exceptions are written
             // with Ann, since the first one still differs exactly.
             AddException15(item, Person("Bob", "bob@example.com", Role::Optional));
             Invite& invite = item.AddCancellation();
             Comp& cancellation = invite.AddComponent();
             cancellation.startTz = &Berlin(invite);
             cancellation.recurrenceId = Local(2024, 1, 22, 9);
             // This capitalised organizer is written unchanged, because cancellations are not part
             // of the exception comparison.
             cancellation.organizer = Person("Ann in capitals", "ANN@EXAMPLE.COM");
         },
         EXPECT_DOC(SeriesDefault("<or d=\"Ann\" a=\"ann@example.com\"/>") +
                    Exception15("NE", "<or d=\"Ann\" a=\"ann@example.com\"/>") +
                    Exception15("NE", "<or d=\"Ann\" a=\"ann@example.com\"/>") + "<cancel><m>" + kBerlinTz +
                    "<inv fb=\"B\" transp=\"O\" allDay=\"0\" name=\"\" loc=\"\" uid=\"Series-1\" status=\"CONF\">"
                    "<s d=\"20240122T090000\" " +
                    kBerlinId + "/><exceptId d=\"20240122T090000\" " + kBerlinId +
                    "/><or d=\"Ann in capitals\" a=\"ANN@EXAMPLE.COM\"/></inv></m></cancel></SetAppointmentRequest>"),
         {{1, "exceptId", Utc(2024, 1, 15, 8)}, {3, "exceptId", Utc(2024, 1, 22, 8)}},
         kKindAppointment,
         {},
         [](const CalendarItem& item) {
             EXPECT_EQ(item.exceptions[1]->First()->organizer->role, Role::Optional);  // its own role kept
         }},

        // A series organized by the "noorganizer" placeholder takes the
        // first differing exception's organizer (quotes in its name become
        // spaces) and keeps its own role and answer.
        {"NoOrganizerTakesTheExceptions",
         [](CalendarItem& item, auto&) {
             Comp& series = Series(item, "Series");
             series.organizer = Person("user", "noorganizer@example.com", Role::Chair, PartStat::Accepted);
             // The series' or element takes Bob with each quote turned into a space, giving two
             // spaces after Bob and one at the end, while the exception's own name keeps its
             // quotes, escaped as &quot;.
             AddException15(item, Person("Bob \"The Builder\"", "bob@example.com", Role::Required));
         },
         EXPECT_DOC(SeriesDefault("<or d=\"Bob  The Builder \" a=\"bob@example.com\"/>") +
                    Exception15("NE", "<or d=\"Bob &quot;The Builder&quot;\" a=\"bob@example.com\"/>") +
                    "</SetAppointmentRequest>"),
         {{0, "s", Utc(2024, 1, 8, 8)}},
         kKindAppointment,
         {},
         [](const CalendarItem& item) {
             const Attendee& organizer = *item.defaultInvite->First()->organizer;
             EXPECT_EQ(organizer.role, Role::Chair);
             EXPECT_EQ(organizer.partStat, PartStat::Accepted);
         }},

        // A text/calendar item is sent as its own text; description and
        // attachments are not.
        {"TextCalendarContent",
         [](CalendarItem& item, auto&) {
             Single(item, "Imported");
             Invite& invite = *item.defaultInvite;
             // The Content-Type header selects this path, and invite.text, not the MIME body,
             // becomes the mp content.
             invite.mime.FromString("Content-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n");
             invite.mime.Parse();
             invite.text = "BEGIN:VCALENDAR\nEND:VCALENDAR\n";
             invite.plainDescription = "not sent";
             invite.attachments.push_back(std::make_shared<CalendarAttachment>());
             invite.attachments.back()->uploadId = "not-sent";
         },
         EXPECT_DOC(Appt("Imported-1", std::string(kBusy) + " name=\"Imported\" loc=\"\"", kJan2,
                         "<su>Imported</su><mp ct=\"text/calendar\"><content>BEGIN:VCALENDAR\nEND:VCALENDAR\n"
                         "</content></mp>")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        {"PlainAndHtmlDescription",
         [](CalendarItem& item, auto&) {
             Single(item, "Described");
             // With both present, a multipart/alternative holds plain then html, and markup in
             // either is escaped as XML text.
             item.defaultInvite->plainDescription = "Agenda:\n1. <none>";
             item.defaultInvite->htmlDescription = "<p>Agenda</p>";
         },
         EXPECT_DOC(Appt("Described-1", std::string(kBusy) + " name=\"Described\" loc=\"\"", kJan2,
                         "<su>Described</su><mp ct=\"multipart/alternative\"><mp ct=\"text/plain\"><content>Agenda:\n"
                         "1. &lt;none&gt;</content></mp><mp ct=\"text/html\"><content>&lt;p&gt;Agenda&lt;/p&gt;"
                         "</content></mp></mp>")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        {"PlainDescriptionOnly",
         [](CalendarItem& item, auto&) {
             Single(item, "Plain text");
             item.defaultInvite->plainDescription = "Only text";
         },
         EXPECT_DOC(Appt("Plain text-1", std::string(kBusy) + " name=\"Plain text\" loc=\"\"", kJan2,
                         "<su>Plain text</su><mp ct=\"text/plain\"><content>Only text</content></mp>")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // The item's only description is kept, not dropped.
        {"HtmlDescriptionOnly",
         [](CalendarItem& item, auto&) {
             Single(item, "Html");
             item.defaultInvite->htmlDescription = "<b>bold</b>";
         },
         EXPECT_DOC(Appt("Html-1", std::string(kBusy) + " name=\"Html\" loc=\"\"", kJan2,
                         "<su>Html</su><mp ct=\"text/html\"><content>&lt;b&gt;bold&lt;/b&gt;</content></mp>")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // The uploaded attachments by id; one that was not uploaded is left out.
        {"Attachments",
         [](CalendarItem& item, Testing::CalendarSim& sim) {
             Single(item, "With files");
             Invite& invite = *item.defaultInvite;
             invite.plainDescription = "See the files.";
             // The empty middle entry is never uploaded and keeps an empty uploadId, so aid lists
             // only the first and third ids, joined by a comma.
             for (const char* content : {"first file", "", "second file"}) {
                 auto attachment = std::make_shared<CalendarAttachment>();
                 if (*content)
                     attachment->uploadId = sim.Upload(content, Rpc::AttachmentPartHeader("f.txt", "text", "plain"));
                 invite.attachments.push_back(attachment);
             }
         },
         [](CalendarItem& item) {
             // The upload ids are only known after fill, so this row builds its expected text from
             // the item.
             const auto& files = item.defaultInvite->attachments;
             return Appt("With files-1", std::string(kBusy) + " name=\"With files\" loc=\"\"", kJan2,
                         "<su>With files</su><mp ct=\"text/plain\"><content>See the files.</content></mp>"
                         "<attach aid=\"" +
                             files[0]->uploadId + "," + files[2]->uploadId + "\"/>");
         },
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // Every task field; dates of a task are days on the machine's clock.
        {"TaskWithEveryField",
         [](CalendarItem& item, auto&) {
             item.uid = "task-1";
             // Folder 15 is written as l="15".
             item.folderId = 15;
             Comp& task = item.defaultInvite->AddComponent();
             task.isTask = true;
             task.name = "Report";
             task.start = Local(2024, 2, 1);
             task.end = Local(2024, 3, 1);
             // Waiting is written as status WAITING, and percentComplete 50 as given.
             task.taskStatus = TaskStatus::Waiting;
             task.percentComplete = 50;
             // High importance is written as priority 1; the low row gives 9 and the default
             // normal 5.
             task.importance = kImportanceHigh;
             // 13:00 Berlin is written with time in UTC, 20240301T120000Z, unlike start and end,
             // which are plain days.
             task.completed = Local(2024, 3, 1, 13);
             // Work, companies, mileage and billing have no attribute of their own and go out as
             // X-TALVEX-TASK xprops in this order, with & escaped.
             task.totalWork = 120;
             task.actualWork = 90;
             task.companies = "ACME & Co";
             task.mileage = "12 km";
             task.billing = "B-7";
             task.organizer = Person("Ann", "ann@example.com");
         },
         EXPECT_DOC("<SetTaskRequest xmlns=\"urn:talvexMail\" l=\"15\"><default ptst=\"NE\"><m>"
                    "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Report\" loc=\"\" "
                    "percentComplete=\"50\" priority=\"1\" completed=\"20240301T120000Z\" uid=\"task-1\" "
                    "status=\"WAITING\"><s d=\"20240201\"/><e d=\"20240301\"/><or d=\"Ann\" a=\"ann@example.com\"/>"
                    "<xprop name=\"X-TALVEX-TASK-TOTAL-WORK\" value=\"120\"/>"
                    "<xprop name=\"X-TALVEX-TASK-ACTUAL-WORK\" value=\"90\"/>"
                    "<xprop name=\"X-TALVEX-TASK-COMPANIES\" value=\"ACME &amp; Co\"/>"
                    "<xprop name=\"X-TALVEX-TASK-MILEAGE\" value=\"12 km\"/>"
                    "<xprop name=\"X-TALVEX-TASK-BILLING\" value=\"B-7\"/></inv><su>Report</su></m></default>"
                    "</SetTaskRequest>"),
         {{0, "s", 0, "20240201"}, {0, "e", 0, "20240301"}},
         kKindTask},

        // Low importance, not started; nothing left to write as properties.
        {"TaskLowImportance",
         [](CalendarItem& item, auto&) {
             item.uid = "task-2";
             item.folderId = 15;
             Comp& task = item.defaultInvite->AddComponent();
             task.isTask = true;
             task.name = "Later";
             task.start = Local(2024, 2, 1);
             task.end = Local(2024, 2, 2);
             task.taskStatus = TaskStatus::NeedsAction;
             // Low importance gives priority 9, NeedsAction gives NEED, and an unset
             // percentComplete is written as 0.
             task.importance = kImportanceLow;
             // 949998.0 is past the no-date threshold, so completed is left out.
             task.completed = 949998.0;
         },
         EXPECT_DOC("<SetTaskRequest xmlns=\"urn:talvexMail\" l=\"15\"><default ptst=\"NE\"><m>"
                    "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Later\" loc=\"\" "
                    "percentComplete=\"0\" priority=\"9\" uid=\"task-2\" status=\"NEED\"><s d=\"20240201\"/>"
                    "<e d=\"20240202\"/></inv><su>Later</su></m></default></SetTaskRequest>"),
         {{0, "s", 0, "20240201"}},
         kKindTask},

        // Control characters other than tab, line feed and carriage return
        // reach the server as spaces.
        {"ControlCharactersCleaned",
         [](CalendarItem& item, auto&) {
             // \x01 and \x0B in the name each become a space, and so does \x02 in the uid, giving
             // "ctl uid".
             Comp& comp = Single(item, "Team\x01Meeting\x0B");
             item.uid = std::string("ctl\x02uid");
             // The literal is split so that 7 is not read as part of the \x1F hex escape.
             comp.location = "Room\x1F" "7";
             comp.attendees = {Person("Bo\x0C", "bo@example.com")};
             // Built with + so the NUL survives, which a single C string literal would cut off;
             // the form feed and the NUL each become a space, giving "tab  end", while \n and \t
             // are kept.
             item.defaultInvite->plainDescription = std::string("line1\nline2\ttab\x0C") + '\0' + "end";
         },
         EXPECT_DOC(Appt("ctl uid", std::string(kBusy) + " name=\"Team Meeting \" loc=\"Room 7\"",
                         std::string(kJan2) + "<at d=\"Bo \" a=\"bo@example.com\" role=\"REQ\" ptst=\"NE\"/>",
                         "<su>Team Meeting </su><mp ct=\"text/plain\"><content>line1\nline2\ttab  end</content></mp>")),
         {{0, "s", Utc(2024, 1, 2, 8)}}},

        // Reminders of a day and more are split into days, hours and minutes.
        {"AlarmOfADay",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Tomorrow");
             // In July Berlin is on daylight time, so 09:00 local is 07:00Z.
             comp.start = Local(2024, 7, 2, 9);
             comp.end = Local(2024, 7, 2, 10);
             // 1440 minutes, exactly one day, is written as h="24" and not as a day count.
             comp.reminderMinutes = 1440;
         },
         EXPECT_DOC(Appt("Tomorrow-1", std::string(kBusy) + " name=\"Tomorrow\" loc=\"\"",
                         "<s d=\"20240702T070000Z\"/><e d=\"20240702T080000Z\"/><alarm action=\"DISPLAY\"><trigger>"
                         "<rel related=\"START\" neg=\"1\" h=\"24\"/></trigger></alarm>",
                         "<su>Tomorrow</su>")),
         {{0, "s", Utc(2024, 7, 2, 7)}}},

        {"AlarmOfDaysHoursMinutes",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Later");
             comp.start = Local(2024, 7, 2, 9);
             comp.end = Local(2024, 7, 2, 10);
             // 4387 minutes: three days of 1440 leave 67, that is 1 hour and 7 minutes, written as
             // d, h and m.
             comp.reminderMinutes = 1500 + 2 * 1440 + 7;  // 3 days, 1 hour, 7 minutes
         },
         EXPECT_DOC(Appt("Later-1", std::string(kBusy) + " name=\"Later\" loc=\"\"",
                         "<s d=\"20240702T070000Z\"/><e d=\"20240702T080000Z\"/><alarm action=\"DISPLAY\"><trigger>"
                         "<rel related=\"START\" neg=\"1\" d=\"3\" h=\"1\" m=\"7\"/></trigger></alarm>",
                         "<su>Later</su>")),
         {{0, "s", Utc(2024, 7, 2, 7)}}},

        // Over for less than a day: still reminded. Over for a week: not.
        {"AlarmJustOver",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Just over");
             comp.start = Local(2024, 6, 1, 0);
             comp.end = Local(2024, 6, 1, 1);  // 23:00 UTC the day before: 13 hours ago
             // 61 minutes is written as h="1" m="1"; the end lies 13 hours before kNow, so the
             // alarm stays.
             comp.reminderMinutes = 61;
         },
         EXPECT_DOC(Appt("Just over-1", std::string(kBusy) + " name=\"Just over\" loc=\"\"",
                         "<s d=\"20240531T220000Z\"/><e d=\"20240531T230000Z\"/><alarm action=\"DISPLAY\"><trigger>"
                         "<rel related=\"START\" neg=\"1\" h=\"1\" m=\"1\"/></trigger></alarm>",
                         "<su>Just over</su>")),
         {{0, "e", Utc(2024, 5, 31, 23)}}},

        {"AlarmLongOver",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Long over");
             comp.start = Local(2024, 5, 25, 9);
             comp.end = Local(2024, 5, 25, 10);
             // Ends 25 May 08:00Z, a week and more before kNow, so the expected inv has no alarm.
             comp.reminderMinutes = 15;
         },
         EXPECT_DOC(Appt("Long over-1", std::string(kBusy) + " name=\"Long over\" loc=\"\"",
                         "<s d=\"20240525T070000Z\"/><e d=\"20240525T080000Z\"/>", "<su>Long over</su>")),
         {{0, "s", Utc(2024, 5, 25, 7)}}},

        // The second Tuesday of March, every year: no interval.
        {"YearlyByPosition",
         [](CalendarItem& item, auto&) {
             // For this kind the second field 2 is written as bysetpos 2, mask bit 2 as Tuesday
             // and the fourth field 3 as the month; no interval element appears.
             Series(item, "Series").rules[0] = {RecurrenceKind::YearlyByPosition, 2, 1 << 2, 3, false, 0};
         },
         EXPECT_DOC(SeriesDefault("").replace(SeriesDefault("").find(kMondays5), strlen(kMondays5),
                                              "<recur><add><rule freq=\"YEA\"><byday><wkday day=\"TU\"/></byday>"
                                              "<bymonth molist=\"3\"/><bysetpos poslist=\"2\"/></rule></add></recur>") +
                    "</SetAppointmentRequest>"),
         {{0, "s", Utc(2024, 1, 8, 8)}}},

        // The store's position 5 is the last one of the month: -1.
        {"MonthlyOnTheLastFriday",
         [](CalendarItem& item, auto&) {
             // Here the third field 5 is the position, written as -1, and bit 5 of the fourth
             // field is Friday, with interval 1 and count 12.
             Series(item, "Series").rules[0] = {RecurrenceKind::MonthlyByPosition, 1, 5, 1 << 5, false, 12};
         },
         EXPECT_DOC(SeriesDefault("").replace(SeriesDefault("").find(kMondays5), strlen(kMondays5),
                                              "<recur><add><rule freq=\"MON\"><interval ival=\"1\"/><byday>"
                                              "<wkday day=\"FR\"/></byday><bysetpos poslist=\"-1\"/>"
                                              "<count num=\"12\"/></rule></add></recur>") +
                    "</SetAppointmentRequest>"),
         {{0, "s", Utc(2024, 1, 8, 8)}}},

        {"MonthlyByDayAndYearlyByDay",
         [](CalendarItem& item, auto&) {
             Comp& comp = Series(item, "Series");
             // Monthly on day 15 every two months with no end.
             comp.rules[0] = {RecurrenceKind::MonthlyByDay, 2, 15, 0, false, 0};
             // The added rule's two 3s give day 3 and month 3, with count 4; both rules share one
             // add element.
             comp.AddRule({RecurrenceKind::YearlyByDay, 3, 3, 0, false, 4});
         },
         EXPECT_DOC(SeriesDefault("").replace(
                        SeriesDefault("").find(kMondays5), strlen(kMondays5),
                        "<recur><add><rule freq=\"MON\"><interval ival=\"2\"/><bymonthday modaylist=\"15\"/></rule>"
                        "<rule freq=\"YEA\"><bymonthday modaylist=\"3\"/><bymonth molist=\"3\"/><count num=\"4\"/>"
                        "</rule></add></recur>") +
                    "</SetAppointmentRequest>"),
         {{0, "s", Utc(2024, 1, 8, 8)}}},

        // Weekdays until the last day of the year, a day on the end zone's clock.
        {"DailyOnWeekdaysUntil",
         [](CalendarItem& item, auto&) {
             // 0x3E sets bits 1 to 5, Monday to Friday; true marks the last field as an end date,
             // written as the day 20241231, while the log shows midnight Berlin as 23:00Z on the
             // 30th.
             Series(item, "Series").rules[0] = {RecurrenceKind::Daily, 1, 0x3E, 0, true, Local(2024, 12, 31)};
         },
         EXPECT_DOC(SeriesDefault("").replace(
                        SeriesDefault("").find(kMondays5), strlen(kMondays5),
                        "<recur><add><rule freq=\"DAI\"><interval ival=\"1\"/><byday><wkday day=\"MO\"/>"
                        "<wkday day=\"TU\"/><wkday day=\"WE\"/><wkday day=\"TH\"/><wkday day=\"FR\"/></byday>"
                        "<until d=\"20241231\"/></rule></add></recur>") +
                    "</SetAppointmentRequest>"),
         {{0, "until", 0, "20241231"}},
         kKindAppointment,
         {"INTERNAL(WithEndDate):END DATE TIME: 20241230T230000Z"}},

        // Start and end in zones of their own: two tz elements.
        {"EndInAnotherZone",
         [](CalendarItem& item, auto&) {
             Comp& comp = Series(item, "Series");
             TimezoneDef& ny = item.defaultInvite->AddTimezone("Eastern Standard Time");
             // Week 1 and week 2 are written as they are and weekday 0 as 1; the end at 10:00
             // Berlin (09:00Z) is 04:00 at -300 minutes in January.
             ny.standardOffset = -300;
             ny.daylightOffset = -240;
             ny.standard = {1, 0, 11, 2, 0, 0};
             ny.daylight = {2, 0, 3, 2, 0, 0};
             comp.endTz = &ny;
         },
         [](CalendarItem&) {
             std::string doc = SeriesDefault("") + "</SetAppointmentRequest>";
             const std::string ny =
                 "<tz id=\"Eastern Standard Time\" stdoff=\"-300\" dayoff=\"-240\">"
                 "<standard week=\"1\" wkday=\"1\" mon=\"11\" hour=\"2\" min=\"0\" sec=\"0\"/>"
                 "<daylight week=\"2\" wkday=\"1\" mon=\"3\" hour=\"2\" min=\"0\" sec=\"0\"/></tz>";
             // The second tz element goes right before inv, after Berlin's.
             doc.insert(doc.find("<inv "), ny);
             const std::string end = "<e d=\"20240108T100000\" " + kBerlinId + "/>";
             doc.replace(doc.find(end), end.size(), "<e d=\"20240108T040000\" tz=\"Eastern Standard Time\"/>");
             return doc;
         },
         {{0, "s", Utc(2024, 1, 8, 8)}, {0, "e", Utc(2024, 1, 8, 9)}}},

        // A recurring all-day event gives days on the zone's clock, with the zone.
        {"AllDaySeriesInItsZone",
         [](CalendarItem& item, auto&) {
             Comp& comp = Series(item, "Series");
             comp.allDay = true;
             // The all-day series writes the day 20240108 for start and end and keeps the Berlin
             // tz attribute.
             comp.start = Local(2024, 1, 8);
             comp.end = Local(2024, 1, 8, 12);
         },
         [](CalendarItem&) {
             std::string doc = SeriesDefault("") + "</SetAppointmentRequest>";
             doc.replace(doc.find("allDay=\"0\""), 10, "allDay=\"1\"");
             doc.replace(doc.find(kJan8), kJan8.size(),
                         "<s d=\"20240108\" " + kBerlinId + "/><e d=\"20240108\" " + kBerlinId + "/>");
             return doc;
         },
         {{0, "s", 0, "20240108"}}},

        // A zone that cannot be used is left out: the dates go in UTC.
        {"UnusableZoneFallsBackToUtc",
         [](CalendarItem& item, auto&) {
             // Added straight to the timezones list, before Series adds Berlin.
             TimezoneDef& tz = *item.defaultInvite->timezones.emplace_back(std::make_unique<TimezoneDef>());
             Series(item, "Series");
             tz.id = "Broken";
             // Month 13 is what makes this zone unusable: the build logs the AddTimezone line and
             // writes no tz for it.
             tz.standard = {5, 0, 13, 3, 0, 0};
             tz.daylight = {5, 0, 3, 2, 0, 0};
             item.defaultInvite->First()->startTz = item.defaultInvite->First()->endTz = &tz;
         },
         [](CalendarItem&) {
             std::string doc = SeriesDefault("") + "</SetAppointmentRequest>";
             // Berlin, though added by Series, is no longer referenced by start or end and is not
             // written either.
             doc.replace(doc.find(kBerlinTz), strlen(kBerlinTz), "");
             doc.replace(doc.find(kJan8), kJan8.size(), "<s d=\"20240108T080000Z\"/><e d=\"20240108T090000Z\"/>");
             return doc;
         },
         {{0, "s", Utc(2024, 1, 8, 8)}},
         kKindAppointment,
         {"AddTimezone exception occurred."}},

        // Dates at or past 949997.0 are "no date" and never written.
        {"NoDatesAreNotWritten",
         [](CalendarItem& item, auto&) {
             item.uid = "task-3";
             item.folderId = 15;
             Comp& task = item.defaultInvite->AddComponent();
             task.isTask = true;
             task.name = "Someday";
             // Start, end and completed are all at or past the threshold, so inv has no s or e and
             // closes empty, with priority 5 and INPR from a new Comp.
             task.start = 949998.0;
             task.end = kNoDate;
             task.completed = 1e9;
         },
         EXPECT_DOC("<SetTaskRequest xmlns=\"urn:talvexMail\" l=\"15\"><default ptst=\"NE\"><m>"
                    "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Someday\" loc=\"\" "
                    "percentComplete=\"0\" priority=\"5\" uid=\"task-3\" status=\"INPR\"/><su>Someday</su></m>"
                    "</default></SetTaskRequest>"),
         {},
         kKindTask},

        // NaN is no date either; a date before 1899-12-30 keeps its time of
        // day (-1.25 is 29 December 1899, 06:00, on the machine's clock).
        {"NaNAndNegativeDates",
         [](CalendarItem& item, auto&) {
             Comp& comp = Single(item, "Old");
             // Berlin's standard offset applies, so 06:00 local is written as 05:00Z.
             comp.start = -1.25;
             // The NaN end writes no e element.
             comp.end = std::numeric_limits<double>::quiet_NaN();
         },
         EXPECT_DOC(Appt("Old-1", std::string(kBusy) + " name=\"Old\" loc=\"\"", "<s d=\"18991229T050000Z\"/>",
                         "<su>Old</su>")),
         {{0, "s", Utc(1899, 12, 29, 5)}}},

        // Text of a multipart/mixed item goes into its MIME message as a
        // plain part; the request does not change.
        {"MixedMessageGetsTheText",
         [](CalendarItem& item, auto&) {
             Single(item, "Mixed");
             Invite& invite = *item.defaultInvite;
             // The item's text is added to this message as a second part, checked by model; the
             // request carries only the description.
             invite.mime.FromString(
                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
                 "--b--\r\n");
             invite.mime.Parse();
             invite.text = "the item's text";
             invite.plainDescription = "Description";
         },
         EXPECT_DOC(Appt("Mixed-1", std::string(kBusy) + " name=\"Mixed\" loc=\"\"", kJan2,
                         "<su>Mixed</su><mp ct=\"text/plain\"><content>Description</content></mp>")),
         {{0, "s", Utc(2024, 1, 2, 8)}},
         kKindAppointment,
         {},
         [](const CalendarItem& item) {
             // Part 0 is the original "x" part, and the text is appended after it.
             const Mime::Body& body = item.defaultInvite->mime.GetBody();
             ASSERT_EQ(body.BodyPartCount(), 2u);
             EXPECT_EQ(body.BodyPartAt(1).GetBody().Bytes(), "the item's text");
         }},
    };
    return rows;
}

#undef EXPECT_DOC

// One simulator for the whole suite, created before the first row and deleted after the last; rows
// share its account and its stored items.
class RequestTable : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { sim_ = new Testing::CalendarSim(); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    static Testing::CalendarSim* sim_;
};
Testing::CalendarSim* RequestTable::sim_ = nullptr;

TEST_P(RequestTable, DocumentAndWhatTheServerReads) {
    const Row& row = GetParam();
    // The zone is set in each test, before the build reads any local time.
    TestSupport::ScopedTz machine("Europe/Berlin");
    // Captures what the build logs, to check the row's log lines.
    Testing::LogCapture log;
    CalendarItem item;
    row.fill(item, *sim_);
    // The first member is the tag list, written as t as the kind-seven test shows; the second is
    // the time reminders are judged against.
    BuiltRequest built = BuildCalendarRequest(item, row.kind, {{}, kNow});
    // Status 0 means a request was built.
    ASSERT_EQ(built.status, 0);
    ASSERT_TRUE(built.request);
    // Compared as one string, so any change of attribute order, escaping or element order fails.
    EXPECT_EQ(Testing::ElementXml(*built.request), row.expected(item));
    for (const std::string& line : row.log) EXPECT_TRUE(log.Contains(line)) << line;
    if (row.model) row.model(item);

    // Sent alone; the task flag makes the result be read as a task item.
    const auto sent = sim_->Send({built.request.get()}, {row.kind == kKindTask});
    // A refused item fails here with the server's fault text.
    ASSERT_TRUE(sent[0].stored) << sent[0].fault;
    const nlohmann::json stored = sim_->Item(sent[0].id);
    EXPECT_EQ(stored["kind"], row.kind == kKindTask ? "task" : "appointment");
    for (const Read& r : row.read) {
        const nlohmann::json& field = stored["components"][r.index][r.field];
        // until is stored as a list, and its first entry is checked.
        const nlohmann::json& date = std::string(r.field) == "until" ? field[0] : field;
        if (r.date) {
            // A date-only value must have d and no utc.
            EXPECT_EQ(date["d"], r.date) << r.index << " " << r.field;
            EXPECT_FALSE(date.contains("utc")) << r.index << " " << r.field;
        } else {
            // utc is stored in milliseconds, hence the factor 1000.
            EXPECT_EQ(date["utc"], r.utc * 1000) << r.index << " " << r.field << "\n" << date;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Items, RequestTable, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(CalendarRequest, OtherKindsGetStatus8AndNoRequest) {
    // None of these kinds gives a request or any other status; 7, missing here, is built as an
    // appointment in the next test.
    for (int kind : {-1, 0, 1, 3, 4, 8, 100}) {
        CalendarItem item;
        Single(item, "Neither");
        const BuiltRequest built = BuildCalendarRequest(item, kind);
        EXPECT_EQ(built.status, kStatusNotCalendarItem) << kind;
        EXPECT_FALSE(built.request) << kind;
    }
}

TEST(CalendarRequest, KindSevenIsAnAppointmentAndTagsFollowTheFolder) {
    TestSupport::ScopedTz machine("Europe/Berlin");
    CalendarItem item;
    Single(item, "Tagged");
    // Tags 3 and 70 are written comma-joined as t, after the folder l="10" from Single.
    const BuiltRequest built = BuildCalendarRequest(item, 7, {{3, 70}, kNow});
    ASSERT_TRUE(built.request);
    const std::string start = "<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\" t=\"3,70\">";
    EXPECT_EQ(Testing::ElementXml(*built.request).substr(0, start.size()), start);
}

TEST(CalendarRequest, NoDefaultComponent) {
    Testing::LogCapture log;
    CalendarItem item;
    try {
        // No component was added, so the build throws; the message and the code carry the same
        // text, and the error is logged as well.
        BuildCalendarRequest(item, kKindAppointment);
        FAIL() << "no exception";
    } catch (const TalvexException& e) {
        EXPECT_EQ(e.Message(), "No default components found.");
        EXPECT_EQ(e.Code(), "No default components found.");
    }
    EXPECT_TRUE(log.Contains("ERROR: No default components found"));
}

}  // namespace
}  // namespace Talvex::Mail
