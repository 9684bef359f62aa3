// `inv`: the attributes of one component, its dates, organizer, attendees,
// recurrence, task properties and alarm.
#include <cmath>
#include <limits>
#include <string>

#include "calendar/date_text.h"
#include "calendar/model_time.h"
#include "calendar/request_writer_p.h"
#include "core/log.h"

namespace Talvex::Mail::Writer {
namespace {

constexpr int64_t kDay = 86400;

// Low importance maps to 9 and high to 1, and anything else maps to 5, the middle of a scale where
// 1 is the highest.
const char* Priority(int32_t importance) {
    if (importance == kImportanceLow) return "9";
    if (importance == kImportanceHigh) return "1";
    return "5";
}

void AttrIfCode(xmlNodePtr node, const char* name, std::string_view code) {
    if (!code.empty()) Attr(node, name, code);
}

// The method is left out only for a cancelled exception. A task's completion date is written in
// UTC, because it passes no zone, and is absent when it is no date. An appointment writes a status
// only for Tentative, Confirmed or Cancelled, and a task only when its status code is not empty.
void WriteAttributes(xmlNodePtr inv, const Comp& comp, bool exception, bool cancel, const ItemContext& item) {
    if (!(exception && cancel)) Attr(inv, "method", "REQUEST");
    AttrIfCode(inv, "fb", Code(comp.freeBusy));
    Attr(inv, "transp", comp.opaque ? "O" : "T");
    Attr(inv, "allDay", comp.allDay ? "1" : "0");
    Attr(inv, "name", comp.name.value_or(""));
    Attr(inv, "loc", comp.location.value_or(""));
    if (comp.isPrivate) Attr(inv, "class", "PRI");
    if (comp.isTask) {
        Attr(inv, "percentComplete", std::to_string(comp.percentComplete));
        Attr(inv, "priority", Priority(comp.importance));
        if (auto completed = TimedText(comp.completed, nullptr)) Attr(inv, "completed", *completed);
    }
    if (!item.uid.empty()) Attr(inv, "uid", item.uid);
    if (comp.isTask) {
        AttrIfCode(inv, "status", Code(comp.taskStatus));
    } else if (comp.status == ApptStatus::Tentative || comp.status == ApptStatus::Confirmed ||
               comp.status == ApptStatus::Cancelled) {
        Attr(inv, "status", Code(comp.status));
    }
}

// A date element; nothing when the value is no date. Returns its text.
std::string WriteDate(xmlNodePtr inv, const char* name, double date, const TimezoneDef* zone, bool withTime) {
    const std::optional<std::string> text = withTime ? TimedText(date, zone) : DateOnlyText(date, zone);
    if (!text) return std::string();
    xmlNodePtr element = Child(inv, name);
    Attr(element, "d", *text);
    if (zone) Attr(element, "tz", CleanTimezoneId(zone->id));
    return *text;
}

// Tasks write dates only, with no zone elements. A cancel writes just the recurrence id as its
// start, and an exception also writes it as exceptId on the start zone.
void WriteDates(xmlNodePtr inv, const Comp& comp, bool exception, bool cancel) {
    const bool withTime = !comp.isTask && !comp.allDay;
    const DateZones zones = comp.isTask ? DateZones{} : WriteZones(inv, comp, exception);
    // NaN is no real date, so a missing recurrence id writes no element.
    const double recurrenceId = comp.recurrenceId.value_or(std::numeric_limits<double>::quiet_NaN());
    if (cancel) {
        const std::string start = WriteDate(inv, "s", recurrenceId, zones.start, withTime);
        LogMessage("CANCEL: START DATE TIME: %s", start);
    } else {
        LogMessage("StartTime: %f     EndTime:%f", comp.start, comp.end);
        const std::string start = WriteDate(inv, "s", comp.start, zones.start, withTime);
        LogMessage("NOT CANCEL: START DATE TIME: %s", start);
        const std::string end = WriteDate(inv, "e", comp.end, zones.end, withTime);
        LogMessage("NOT CANCEL: END DATE TIME: %s", end);
    }
    if (exception) {
        const std::string id = WriteDate(inv, "exceptId", recurrenceId, zones.start, withTime);
        LogMessage("EXCEPTION: START DATE TIME: %s", id);
    }
}

// The organizer's attributes appear only when not empty. The attendee address is always written,
// and cutype only for a resource.
void WriteParticipants(xmlNodePtr inv, const Comp& comp) {
    if (comp.organizer) {
        xmlNodePtr organizer = Child(inv, "or");
        if (!comp.organizer->displayName.empty()) Attr(organizer, "d", comp.organizer->displayName);
        if (!comp.organizer->address.empty()) Attr(organizer, "a", comp.organizer->address);
    }
    for (const Attendee& attendee : comp.attendees) {
        xmlNodePtr at = Child(inv, "at");
        if (!attendee.displayName.empty()) Attr(at, "d", attendee.displayName);
        Attr(at, "a", attendee.address);
        AttrIfCode(at, "role", Code(attendee.role));
        if (attendee.cuType == CuType::Resource) Attr(at, "cutype", Code(CuType::Resource));
        AttrIfCode(at, "ptst", Code(attendee.partStat));
    }
}

// The work figures are written only when positive, and the text properties whenever they are
// present.
void WriteTaskProperties(xmlNodePtr inv, const Comp& comp) {
    auto property = [&](const char* name, const std::string& value) {
        xmlNodePtr x = Child(inv, "xprop");
        Attr(x, "name", name);
        Attr(x, "value", value);
    };
    if (comp.totalWork > 0) property("X-TALVEX-TASK-TOTAL-WORK", std::to_string(comp.totalWork));
    if (comp.actualWork > 0) property("X-TALVEX-TASK-ACTUAL-WORK", std::to_string(comp.actualWork));
    if (comp.companies) property("X-TALVEX-TASK-COMPANIES", *comp.companies);
    if (comp.mileage) property("X-TALVEX-TASK-MILEAGE", *comp.mileage);
    if (comp.billing) property("X-TALVEX-TASK-BILLING", *comp.billing);
}

// An alarm only for an item that has not been over for a day already.
bool AlarmIsCurrent(double lastEnd, int64_t now) {
    if (std::isnan(lastEnd)) return false;
    if (lastEnd >= kNoDate) return true;  // endless, or no end date
    const std::optional<int64_t> end = LocalDateToUtc(lastEnd);
    return end && *end > now - kDay;
}

void WriteAlarm(xmlNodePtr inv, const Comp& comp, std::optional<double> seriesEnd, int64_t now) {
    // A recurring series uses the end that WriteRecurrence reported, falling back to the
    // component's end.
    const double lastEnd = comp.isRecurring ? seriesEnd.value_or(comp.end) : comp.end;
    if (comp.reminderMinutes <= 0 || !AlarmIsCurrent(lastEnd, now)) return;
    xmlNodePtr alarm = Child(inv, "alarm");
    Attr(alarm, "action", "DISPLAY");
    xmlNodePtr rel = Child(Child(alarm, "trigger"), "rel");
    Attr(rel, "related", "START");
    Attr(rel, "neg", "1");
    // Days are split out only past 24 hours. For example, 1530 minutes gives d=1, h=1, m=30, while
    // 1440 minutes gives just h=24.
    int32_t minutes = comp.reminderMinutes;
    if (minutes > 59) {
        int32_t hours = minutes / 60;
        if (hours > 24) {
            const int32_t days = minutes / 1440;
            hours -= 24 * days;
            if (days > 0) Attr(rel, "d", std::to_string(days));
        }
        minutes %= 60;
        if (hours > 0) Attr(rel, "h", std::to_string(hours));
    }
    if (minutes > 0) Attr(rel, "m", std::to_string(minutes));
}

}  // namespace

// WriteAlarm must follow WriteRecurrence, because it uses the series end that WriteRecurrence
// returns.
void WriteInvite(xmlNodePtr m, const Comp& comp, bool exception, bool cancel, const ItemContext& item) {
    xmlNodePtr inv = Child(m, "inv");
    WriteAttributes(inv, comp, exception, cancel, item);
    WriteDates(inv, comp, exception, cancel);
    WriteParticipants(inv, comp);
    const std::optional<double> seriesEnd = WriteRecurrence(inv, comp);
    WriteTaskProperties(inv, comp);
    WriteAlarm(inv, comp, seriesEnd, item.now);
}

}  // namespace Talvex::Mail::Writer
