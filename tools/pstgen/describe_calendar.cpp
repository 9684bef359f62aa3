/*
 * Turns the calendar part of an item description into appointment fields and hands them to
 * MakeAppointment. ParseAppointment resolves the time zone first, because the start, the end and
 * every exception time are read through it. It then reads attendees and an optional recurrence.
 * ParseRecurrence checks the pattern's members, fills unset members from the start day and
 * confirms that the start is the pattern's first occurrence. Deleted dates and exceptions share
 * one set of taken days, so each occurrence is changed or deleted at most once.
 */
#include "tools/pstgen/describe_calendar.h"

#include <algorithm>
#include <set>

#include "tools/pstgen/appointments.h"

namespace Talvex::PstGen::Desc {

using namespace Talvex::Platform::Mapi;

namespace {

// Name-to-number tables for Pick; the number picked is what the appointment fields store.
constexpr Choice kBusy[] = {{"free", 0}, {"tentative", 1}, {"busy", 2}, {"oof", 3}, {"elsewhere", 4}};
constexpr Choice kAttendeeType[] = {{"required", 1}, {"optional", 2}, {"resource", 3}};
constexpr Choice kResponse[] = {{"none", 0}, {"tentative", 2}, {"accepted", 3}, {"declined", 4}, {"notResponded", 5}};
constexpr Choice kKinds[] = {{"daily", 0},    {"weekly", 1}, {"monthly", 2},
                             {"monthNth", 3}, {"yearly", 4}, {"yearNth", 5}};
// These values double as bit positions in dayMask, so sunday is bit 0 and saturday bit 6;
// firstDayOfWeek uses the same names.
constexpr Choice kDays[] = {{"sunday", 0},   {"monday", 1}, {"tuesday", 2}, {"wednesday", 3},
                            {"thursday", 4}, {"friday", 5}, {"saturday", 6}};
constexpr Choice kNth[] = {{"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4}, {"last", 5}};

// The range is inclusive. Floats and non-numbers fail too, so 1.0 for an interval of 1 to 99 is
// rejected.
int64_t Bounded(const Json& j, const std::string& path, int64_t low, int64_t high) {
    Require(j.is_number_integer() && j.get<int64_t>() >= low && j.get<int64_t>() <= high, path,
            "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
    return j.get<int64_t>();
}

// A time in UTC ("...Z") or on the wall clock of `zone` (no suffix), as FILETIME ticks.
int64_t TimeIn(const TimeZone& zone, const Json& j, const std::string& path) {
    // The empty check guards back(); an empty string goes on to ParseLocalTime. A local time is
    // wall-clock minutes, converted to UTC minutes by the zone and then scaled to ticks.
    std::string s = String(j, path);
    if (!s.empty() && s.back() == 'Z') return ParseTime(s, path);
    return zone.ToUtc(ParseLocalTime(s, path)) * kTicksPerMinute;
}

// false means no reminder and is stored as -1. true is not an integer and fails in Bounded. The
// upper bound, 525600 minutes, is 365 days.
int Reminder(const Json& j, const std::string& path) {
    if (j.is_boolean() && !j.get<bool>()) return -1;
    return static_cast<int>(Bounded(j, path, 0, 525600));
}

// Needs a.recurrence to be set, so it is only called after ParseRecurrence. startOffset is the
// series' local minute of the day. With a 09:00–10:00 series, the offset is 540, and an exception
// with no start begins at local minute originalDay*1440+540 and lasts the series' 60 minutes.
ExceptionFields ParseException(const Json& j, const std::string& path, const AppointmentFields& a, int startOffset) {
    OnlyMembers(j, path, {"date", "start", "end", "subject", "location", "body", "busy", "reminder", "allDay"});
    Require(j.contains("date"), path, "an exception needs the date of the occurrence it changes");
    ExceptionFields e;
    e.originalDay = ParseDate(j["date"], path + "/date");
    Require(a.recurrence->Occurs(e.originalDay), path + "/date", "not a date of the series");
    int64_t duration = a.end - a.start;
    e.start = j.contains("start") ? TimeIn(a.zone, j["start"], path + "/start")
                                  : a.zone.ToUtc(e.originalDay * 1440 + startOffset) * kTicksPerMinute;
    e.end = j.contains("end") ? TimeIn(a.zone, j["end"], path + "/end") : e.start + duration;
    Require(e.end >= e.start, path + "/end", "the end is before the start");
    if (j.contains("subject")) e.subject = String(j["subject"], path + "/subject");
    if (j.contains("location")) e.location = String(j["location"], path + "/location");
    if (j.contains("body")) e.body = TextContent(j["body"], path + "/body");
    if (j.contains("busy")) e.busyStatus = static_cast<int>(Pick(j["busy"], path + "/busy", kBusy));
    if (j.contains("reminder")) e.reminderMinutes = Reminder(j["reminder"], path + "/reminder");
    // Flag takes the object and the key, not the member value like the other readers.
    if (j.contains("allDay")) e.allDay = Flag(j, "allDay", path, false);
    return e;
}

// The address may carry the extra members type and response. These are read only when the attendee
// is an object; otherwise the Attendee defaults stay.
Attendee ParseAttendee(const Json& j, const std::string& path) {
    Attendee a;
    a.address = ParseAddress(j, path, {"type", "response"});
    if (j.is_object() && j.contains("type")) a.type = static_cast<int>(Pick(j["type"], path + "/type", kAttendeeType));
    if (j.is_object() && j.contains("response"))
        a.trackStatus = static_cast<int>(Pick(j["response"], path + "/response", kResponse));
    return a;
}

}  // namespace

// extra lets the caller allow members this function never reads; the appointment passes exceptions
// and deleted.
Recurrence ParseRecurrence(const Json& j, const std::string& path, int64_t startDay,
                           std::initializer_list<const char*> extra) {
    Require(j.is_object(), path, "expected a recurrence object");
    // Rejects any member outside the fixed list and extra, naming the first unknown one in the
    // path.
    for (const auto& [key, v] : j.items()) {
        bool known = false;
        for (const char* k : {"type", "interval", "days", "day", "nth", "firstDayOfWeek", "until", "count"})
            known = known || key == k;
        for (const char* k : extra) known = known || key == k;
        if (!known) Fail(path + "/" + Escape(key), "unknown member");
    }
    Require(j.contains("type"), path, "a recurrence needs a type");
    Recurrence r;
    r.kind = static_cast<RecurKind>(Pick(j["type"], path + "/type", kKinds));
    r.startDay = startDay;
    bool daily = r.kind == RecurKind::Daily, weekly = r.kind == RecurKind::Weekly;
    bool nth = r.kind == RecurKind::MonthNth || r.kind == RecurKind::YearNth;
    if (j.contains("interval")) r.interval = static_cast<int>(Bounded(j["interval"], path + "/interval", 1, 99));
    if (j.contains("days")) {
        Require(weekly || nth, path + "/days", "days go with weekly, monthNth and yearNth");
        const Json& days = j["days"];
        Require(days.is_array() && !days.empty(), path + "/days", "expected an array of day names");
        for (size_t i = 0; i < days.size(); ++i)
            r.dayMask |= 1u << Pick(days[i], path + "/days/" + std::to_string(i), kDays);
    } else if (weekly || nth) {
        r.dayMask = 1u << DayOfWeek(startDay);
    }
    if (j.contains("day")) {
        Require(!daily && !weekly && !nth, path + "/day", "a day of the month goes with monthly and yearly");
        r.dayOfMonth = static_cast<int>(Bounded(j["day"], path + "/day", 1, 31));
    } else {
        // Without day, the day of the month comes from the start date, and it is set for every
        // kind.
        r.dayOfMonth = DateOfDay(startDay).day;
    }
    if (j.contains("nth")) {
        Require(nth, path + "/nth", "nth goes with monthNth and yearNth");
        r.nth = static_cast<int>(Pick(j["nth"], path + "/nth", kNth));
    } else if (nth) {
        // (day+6)/7 is the week of the month of the start. Day 15 gives 21/7 = 3, which is third;
        // day 29 gives 35/7 = 5, which is last.
        r.nth = std::min(5, (DateOfDay(startDay).day + 6) / 7);
    }
    if (j.contains("firstDayOfWeek"))
        r.firstDayOfWeek = static_cast<int>(Pick(j["firstDayOfWeek"], path + "/firstDayOfWeek", kDays));
    // until and count are exclusive ends; with neither, nothing here sets an end.
    Require(!(j.contains("until") && j.contains("count")), path, "a recurrence ends by until or count, not both");
    if (j.contains("until")) {
        r.untilDay = ParseDate(j["until"], path + "/until");
        Require(r.untilDay >= startDay, path + "/until", "before the first occurrence");
    }
    if (j.contains("count")) r.count = static_cast<int>(Bounded(j["count"], path + "/count", 1, 999));
    // The pattern, with its until or count already applied, is expanded over 400*12*31 = 148800
    // days past the start. Its first day must be the start itself, so a weekly monday pattern that
    // starts on a tuesday fails here.
    auto first = r.Days(startDay + 400 * 12 * 31, 1);
    Require(!first.empty() && first[0] == startDay, path, "the start is not an occurrence of the pattern");
    return r;
}

void ParseAppointment(MemoryStore& store, MessageData& m, const Json& j, const std::string& path, uint64_t idSeed) {
    OnlyMembers(j, path,
                {"start", "end", "timeZone", "location", "allDay", "busy", "reminder", "organizer", "attendees",
                 "request", "uid", "recurrence"});
    AppointmentFields a;
    a.idSeed = idSeed;
    // The zone must be known before start and end, since times without Z are local to it; the
    // default is UTC.
    std::string zone = j.contains("timeZone") ? String(j["timeZone"], path + "/timeZone") : "UTC";
    auto found = FindTimeZone(zone);
    Require(found.has_value(), path + "/timeZone", "expected one of " + TimeZoneNames());
    a.zone = *found;
    Require(j.contains("start") && j.contains("end"), path, "an appointment needs a start and an end");
    a.start = TimeIn(a.zone, j["start"], path + "/start");
    a.end = TimeIn(a.zone, j["end"], path + "/end");
    Require(a.end >= a.start, path + "/end", "the end is before the start");
    if (j.contains("location")) a.location = String(j["location"], path + "/location");
    // allDay is only stored; the start and end are used as given.
    a.allDay = Flag(j, "allDay", path, false);
    if (j.contains("busy")) a.busyStatus = static_cast<int>(Pick(j["busy"], path + "/busy", kBusy));
    if (j.contains("reminder")) a.reminderMinutes = Reminder(j["reminder"], path + "/reminder");
    if (j.contains("organizer")) a.organizer = ParseAddress(j["organizer"], path + "/organizer");
    if (j.contains("attendees")) {
        const Json& list = j["attendees"];
        Require(list.is_array(), path + "/attendees", "expected an array of attendees");
        for (size_t i = 0; i < list.size(); ++i)
            a.attendees.push_back(ParseAttendee(list[i], path + "/attendees/" + std::to_string(i)));
    }
    a.request = Flag(j, "request", path, false);
    if (j.contains("uid")) {
        a.uid = String(j["uid"], path + "/uid");
        // Rejects an empty uid and one holding a NUL character.
        Require(!a.uid.empty() && a.uid.find('\0') == std::string::npos, path + "/uid", "expected a UID");
    }
    if (j.contains("recurrence")) {
        std::string rp = path + "/recurrence";
        // localStart is in local minutes. /1440 gives the local day that the pattern starts on,
        // and %1440 gives the minute of the day, so 09:30 gives 570.
        int64_t localStart = a.zone.ToLocal(a.start / kTicksPerMinute);
        a.recurrence = ParseRecurrence(j["recurrence"], rp, localStart / 1440, {"exceptions", "deleted"});
        const Json& r = j["recurrence"];
        // Days already deleted or changed; insert fails on a repeat.
        std::set<int64_t> taken;
        if (r.contains("deleted")) {
            Require(r["deleted"].is_array(), rp + "/deleted", "expected an array of dates");
            for (size_t i = 0; i < r["deleted"].size(); ++i) {
                std::string dp = rp + "/deleted/" + std::to_string(i);
                int64_t day = ParseDate(r["deleted"][i], dp);
                Require(a.recurrence->Occurs(day), dp, "not a date of the series");
                Require(taken.insert(day).second, dp, "this occurrence is already changed or deleted");
                a.deletedDays.push_back(day);
            }
        }
        if (r.contains("exceptions")) {
            Require(r["exceptions"].is_array(), rp + "/exceptions", "expected an array of exceptions");
            for (size_t i = 0; i < r["exceptions"].size(); ++i) {
                std::string ep = rp + "/exceptions/" + std::to_string(i);
                // Exceptions are read after deleted dates, so a date in both lists is reported at
                // the exception's date.
                a.exceptions.push_back(ParseException(r["exceptions"][i], ep, a, static_cast<int>(localStart % 1440)));
                Require(taken.insert(a.exceptions.back().originalDay).second, ep + "/date",
                        "this occurrence is already changed or deleted");
            }
        }
    }
    // Fields are complete only here; MakeAppointment writes them into m and the store.
    MakeAppointment(store, m, a);
}

}  // namespace Talvex::PstGen::Desc
