// `tz`: the zones a recurring component or an exception is written in, so
// that the server expands the series on the zone's own clock.
#include <string>

#include "calendar/request_writer_p.h"
#include "core/log.h"

namespace Talvex::Mail::Writer {
namespace {

void WriteChange(xmlNodePtr tz, const char* name, const Time::TransitionRule& rule) {
    xmlNodePtr change = Child(tz, name);
    Attr(change, "week", std::to_string(rule.week == 5 ? -1 : rule.week));
    Attr(change, "wkday", std::to_string(rule.weekday + 1));
    Attr(change, "mon", std::to_string(rule.month));
    Attr(change, "hour", std::to_string(rule.hour));
    Attr(change, "min", std::to_string(rule.minute));
    Attr(change, "sec", std::to_string(rule.second));
}

void WriteZone(xmlNodePtr inv, const TimezoneDef& zone) {
    xmlNodePtr tz = xmlNewDocNode(inv->doc, inv->ns, BAD_CAST "tz", nullptr);
    xmlAddPrevSibling(inv, tz);
    Attr(tz, "id", CleanTimezoneId(zone.id));
    Attr(tz, "stdoff", std::to_string(zone.standardOffset));
    if (!zone.HasDaylight()) return;
    Attr(tz, "dayoff", std::to_string(zone.daylightOffset));
    WriteChange(tz, "standard", zone.standard);
    WriteChange(tz, "daylight", zone.daylight);
}

// A zone that can be written: present, named and usable.
bool Writable(const TimezoneDef* zone) {
    if (!zone) {
        LogMessage("WARNING:No TimeZone info found.");
        return false;
    }
    if (zone->id.empty()) {
        LogMessage("WARNING:No TimeZone id found.");
        return false;
    }
    if (!zone->Usable()) {
        // Dates in a zone the server cannot read would move; UTC does not.
        LogMessage("AddTimezone exception occurred.");
        return false;
    }
    return true;
}

}  // namespace

DateZones WriteZones(xmlNodePtr inv, const Comp& comp, bool exception) {
    if (!comp.isRecurring && !exception) return {};
    if (!Writable(comp.startTz)) return {};
    const TimezoneDef* end = comp.endTz;
    const bool ownEndZone = end && !EqualsNoCase(end->id, comp.startTz->id);
    if (ownEndZone && !end->id.empty() && !end->Usable()) {
        LogMessage("AddTimezone exception occurred.");
        return {};
    }
    WriteZone(inv, *comp.startTz);
    if (!end) return {comp.startTz, nullptr};
    // An end zone of the same name is the start's element on the server.
    if (!ownEndZone) return {comp.startTz, comp.startTz};
    if (!Writable(end)) return {comp.startTz, nullptr};
    WriteZone(inv, *end);
    return {comp.startTz, end};
}

}  // namespace Talvex::Mail::Writer
