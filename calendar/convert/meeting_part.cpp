/*
 * Builds the text/calendar part for a meeting message. The message class picks the method, the
 * appointment values give the start and end in UTC, and the calendar conversion, run without a
 * session, gives the UID, rules, summary, location, organizer and attendees. The helpers escape
 * TEXT values, fold lines and render rules, roles and participation states, and MakeCalendarPart
 * joins their output into one VCALENDAR holding one VEVENT.
 */
#include "calendar/convert/meeting_part.h"

#include <strings.h>

#include "calendar/model_time.h"
#include "core/log.h"
#include "platform/oom/appointment_item.h"
#include "platform/time/file_time.h"
#include "platform/time/ole_date.h"

namespace Talvex::Mail {
namespace {

// The compare ignores case and tests only the prefix, so any class that continues past the prefix
// also matches.
bool StartsWith(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

// The "Resp." prefix covers every response class, so positive, negative and tentative answers all
// become REPLY. Any other class gives nullopt, and then no part is made.
std::optional<std::string> MethodOf(const std::string& cls) {
    if (StartsWith(cls, "IPM.Schedule.Meeting.Request")) return "REQUEST";
    if (StartsWith(cls, "IPM.Schedule.Meeting.Canceled")) return "CANCEL";
    if (StartsWith(cls, "IPM.Schedule.Meeting.Resp.")) return "REPLY";
    return std::nullopt;
}

// TEXT values: backslash, semicolon, comma and line ends escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == ';' || c == ',') out += '\\';
        if (c == '\r') continue;
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Lines longer than 75 octets are folded, never inside a UTF-8 sequence.
void Line(std::string& out, const std::string& line) {
    size_t at = 0, width = 75;
    while (line.size() - at > width) {
        size_t cut = at + width;
        while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        out += line.substr(at, cut - at) + "\r\n ";
        at = cut;
        width = 74;
    }
    out += line.substr(at) + "\r\n";
}

std::string UtcText(int64_t utc) { return Time::DateTimeText(utc) + "Z"; }

// Masks are read bit 0 to bit 6, and each set bit adds the first two characters of its weekday
// code, joined by commas. Mask 0 gives an empty string.
std::string Days(int32_t mask) {
    std::string out;
    for (int bit = 0; bit < 7; ++bit) {
        if (!(mask & (1 << bit))) continue;
        if (!out.empty()) out += ',';
        out += WeekdayCode(bit).substr(0, 2);
    }
    return out;
}

// The lambda maps the model's position 5 to -1, the iCalendar last position. The yearly kinds
// write no INTERVAL because their p1 is a day or a position. An end date that is no date writes no
// UNTIL, and a count of 0 writes no COUNT; both leave the rule without an end.
std::string RuleText(const RecurrenceRule& r) {
    auto pos = [](int32_t p) { return std::to_string(p == 5 ? -1 : p); };
    std::string rule;
    switch (r.kind) {
    case RecurrenceKind::Daily: rule = "FREQ=DAILY;INTERVAL=" + std::to_string(r.p1); break;
    case RecurrenceKind::Weekly: rule = "FREQ=WEEKLY;INTERVAL=" + std::to_string(r.p1) + ";BYDAY=" + Days(r.p2); break;
    case RecurrenceKind::MonthlyByDay:
        rule = "FREQ=MONTHLY;INTERVAL=" + std::to_string(r.p1) + ";BYMONTHDAY=" + std::to_string(r.p2);
        break;
    case RecurrenceKind::MonthlyByPosition:
        rule = "FREQ=MONTHLY;INTERVAL=" + std::to_string(r.p1) + ";BYDAY=" + Days(r.p3) + ";BYSETPOS=" + pos(r.p2);
        break;
    case RecurrenceKind::YearlyByDay:
        rule = "FREQ=YEARLY;BYMONTHDAY=" + std::to_string(r.p1) + ";BYMONTH=" + std::to_string(r.p2);
        break;
    case RecurrenceKind::YearlyByPosition:
        rule = "FREQ=YEARLY;BYDAY=" + Days(r.p2) + ";BYMONTH=" + std::to_string(r.p3) + ";BYSETPOS=" + pos(r.p1);
        break;
    }
    if (r.hasEndDate) {
        if (auto until = LocalDateToUtc(r.end)) rule += ";UNTIL=" + UtcText(*until);
    } else if (r.end >= 1) {
        rule += ";COUNT=" + std::to_string(static_cast<int64_t>(r.end));
    }
    return rule;
}

std::string PartStatText(PartStat p) {
    switch (p) {
    case PartStat::Accepted: return "ACCEPTED";
    case PartStat::Declined: return "DECLINED";
    case PartStat::Tentative: return "TENTATIVE";
    case PartStat::Delegated: return "DELEGATED";
    default: return "NEEDS-ACTION";
    }
}

std::string RoleText(Role r) {
    switch (r) {
    case Role::Chair: return "CHAIR";
    case Role::Optional: return "OPT-PARTICIPANT";
    case Role::NonParticipant: return "NON-PARTICIPANT";
    default: return "REQ-PARTICIPANT";
    }
}

// Quotes and line ends are removed rather than escaped, since a quoted parameter value cannot
// carry them.
std::string Quoted(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != '"' && c != '\r' && c != '\n') out += c;
    return "\"" + out + "\"";
}

}  // namespace

// Gives nullopt when the class is no meeting class, the read fails, there is no start, the
// conversion returns nonzero, or it throws a TalvexException, which is logged.
std::optional<MAPI::CalendarPart> MakeCalendarPart(MAPI::MapiMessage& message, const ConversionContext& context) {
    const std::optional<std::string> method = MethodOf(message.MessageClass().value_or(""));
    if (!method) return std::nullopt;
    Oom::AppointmentItem appt;
    if (Platform::Mapi::Failed(Oom::ReadAppointment(message.Object(), appt)) || !appt.startUtc) return std::nullopt;
    // The organizer, attendees and rule as the calendar conversion makes
    // them; a request's own MIME form is the mail itself.
    ConversionContext plain = context;
    // With no session, FillDescription returns before it builds a MIME form, which the request's
    // mail already is.
    plain.session = nullptr;
    CalendarItem item;
    ConversionReport report;
    try {
        if (OOMApptToTalvexAppt(message, item, plain, report) != 0) return std::nullopt;
    } catch (const TalvexException& e) {
        LogMessage("**Warning**: no text/calendar part for the meeting message: %s", e.Message());
        return std::nullopt;
    }
    // This needs the conversion to have set defaultInvite with at least one component.
    const Comp& comp = *item.defaultInvite->First();

    std::string text;
    Line(text, "BEGIN:VCALENDAR");
    Line(text, "PRODID:-//Talvex//PST Import//EN");
    Line(text, "VERSION:2.0");
    Line(text, "METHOD:" + *method);
    Line(text, "BEGIN:VEVENT");
    Line(text, "UID:" + item.uid);
    // The creation stamp is a FILETIME, converted here to seconds for the UTC text.
    Line(text, "DTSTAMP:" + UtcText(Time::FileTimeToSeconds(static_cast<int64_t>(item.creationStamp))));
    // The start and end come straight from the appointment read above, in UTC, not from the
    // converted component.
    Line(text, "DTSTART:" + UtcText(*appt.startUtc));
    if (appt.endUtc) Line(text, "DTEND:" + UtcText(*appt.endUtc));
    for (const RecurrenceRule& rule : comp.rules) Line(text, "RRULE:" + RuleText(rule));
    if (comp.name) Line(text, "SUMMARY:" + Escaped(*comp.name));
    if (comp.location) Line(text, "LOCATION:" + Escaped(*comp.location));
    if (comp.organizer)
        Line(text, "ORGANIZER;CN=" + Quoted(comp.organizer->displayName) + ":mailto:" + comp.organizer->address);
    for (const Attendee& a : comp.attendees)
        Line(text, "ATTENDEE;CN=" + Quoted(a.displayName) + ";ROLE=" + RoleText(a.role) +
                       ";PARTSTAT=" + PartStatText(a.partStat) + ":mailto:" + a.address);
    // Only CANCEL gives CANCELLED, while REQUEST and REPLY both give CONFIRMED.
    Line(text, std::string("STATUS:") + (*method == "CANCEL" ? "CANCELLED" : "CONFIRMED"));
    Line(text, "END:VEVENT");
    Line(text, "END:VCALENDAR");
    return MAPI::CalendarPart{*method, text};
}

}  // namespace Talvex::Mail
