/*
 * Converts the dates of a calendar component's invite into UTC milliseconds. ComponentTimes picks
 * the s, e, exceptId and recurrence until elements, and DateOf reads each one's d attribute
 * through WallSeconds. A 16-character date is taken as UTC as it stands, while a zoned one goes
 * through FindZone and Zone::ToUtc. Zone keeps the standard and daylight offsets in seconds plus
 * the two yearly changes; DaylightAt places those changes on the UTC line, and ToUtc tries both
 * offsets against it. All calendar arithmetic uses timegm and gmtime_r, so the host's local zone
 * never enters.
 */
#include "tools/talvex-sim/handlers_calendar_times.h"

#include "tools/talvex-sim/text_util.h"
#include "tools/talvex-sim/xml_util.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace Talvex::Sim {
namespace {

// Hour, minute and second default to 0, so a date can be written as {year, month, day}.
struct Civil {
    int year, month, day, hour = 0, minute = 0, second = 0;
};

// Reads c as a UTC time. timegm normalises out-of-range fields: month 13 becomes January of the
// next year, which ChangeWall relies on.
int64_t Epoch(const Civil& c) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    return static_cast<int64_t>(timegm(&tm));
}

// The inverse of Epoch: UTC fields of an instant, with tm_wday 0 meaning Sunday.
std::tm Broken(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// One yearly change of a zone: week (-1 or 5 = last), weekday 1 = Sunday,
// month, and the wall time it happens at.
struct Change {
    int week, weekday, month, hour, minute, second;
};

// Missing or non-numeric attributes become 0. A null element, week 0, a weekday outside 1..7 or a
// month outside 1..12 gives no change, and the zone then has no daylight rule.
std::optional<Change> ReadChange(const xmlNode* e) {
    if (!e) return std::nullopt;
    auto number = [&](const char* name, int fallback) {
        auto v = ParseInt(AttrOr(e, name));
        return v ? static_cast<int>(*v) : fallback;
    };
    Change c{number("week", 0), number("wkday", 0), number("mon", 0),
             number("hour", 0), number("min", 0),   number("sec", 0)};
    if (c.week == 0 || c.weekday < 1 || c.weekday > 7 || c.month < 1 || c.month > 12) return std::nullopt;
    return c;
}

struct Zone {
    int64_t standard = 0;  // seconds east of UTC
    int64_t daylight = 0;
    std::optional<Change> toStandard, toDaylight;  // both or neither

    // The wall time of a change in `year`.
    static int64_t ChangeWall(const Change& c, int year) {
        const int64_t first = Epoch({year, c.month, 1});
        const int firstWeekday = Broken(first).tm_wday;  // 0 = Sunday
        // This is the first matching weekday of the month, mapping weekday 1..7 onto tm_wday 0..6.
        // For example, a Sunday rule (1) in a month starting on Wednesday (3) gives (0 - 3 + 7) %
        // 7 = 4, so day 5.
        int day = 1 + ((c.weekday - 1) - firstWeekday + 7) % 7;
        // One second before the 1st of the next month falls on the last day. For December this is
        // month 13, which timegm turns into the next January.
        const int monthDays = Broken(Epoch({year, c.month + 1, 1}) - 1).tm_mday;
        if (c.week < 0 || c.week >= 5) {
            while (day + 7 <= monthDays) day += 7;
        } else {
            // Week 2 from day 5 gives day 12. A week that runs past the month's end is pulled back
            // a week at a time.
            day += 7 * (c.week - 1);
            while (day > monthDays) day -= 7;
        }
        // This is the wall time as if it were UTC; callers subtract the offset in force before the
        // change.
        return Epoch({year, c.month, day, c.hour, c.minute, c.second});
    }

    // A change to daylight is a standard wall time and a change to standard is a daylight wall
    // time, so each is converted with the offset that was in force before it. The changes of the
    // years around the instant are sorted, and the last one at or before utc decides. This also
    // covers zones whose daylight period spans New Year.
    bool DaylightAt(int64_t utc) const {
        if (!toStandard || !toDaylight) return false;
        const int year = Broken(utc + standard).tm_year + 1900;
        std::vector<std::pair<int64_t, bool>> changes;
        for (int y = year - 1; y <= year + 1; ++y) {
            changes.push_back({ChangeWall(*toDaylight, y) - standard, true});
            changes.push_back({ChangeWall(*toStandard, y) - daylight, false});
        }
        std::sort(changes.begin(), changes.end());
        bool inDaylight = false;
        for (const auto& [at, toDay] : changes)
            if (at <= utc) inDaylight = toDay;
        return inDaylight;
    }

    // Suppose standard is 3600 and daylight is 7200, with a spring change at 02:00 wall (01:00
    // UTC). Wall 02:30 as standard gives 01:30 UTC, which is already daylight. As daylight it
    // gives 00:30 UTC, which is still standard. Neither fits, so the later one (01:30 UTC, 03:30
    // wall) is used. In a repeated hour both fit, and min picks the earlier instant.
    int64_t ToUtc(int64_t wall) const {
        const int64_t asStandard = wall - standard, asDaylight = wall - daylight;
        const bool standardFits = !DaylightAt(asStandard), daylightFits = DaylightAt(asDaylight);
        if (standardFits && daylightFits) return std::min(asStandard, asDaylight);
        if (standardFits) return asStandard;
        if (daylightFits) return asDaylight;
        return std::max(asStandard, asDaylight);
    }
};

// The id is matched without regard to case, and the first match wins. stdoff and dayoff are
// minutes, stored here as seconds.
std::optional<Zone> FindZone(const xmlNode* m, const std::string& id) {
    for (xmlNode* tz : Children(m, "tz")) {
        if (!EqualsIgnoreCase(AttrOr(tz, "id"), id)) continue;
        Zone zone;
        zone.standard = ParseInt(AttrOr(tz, "stdoff")).value_or(0) * 60;
        // A missing or unparsable dayoff falls back to the standard offset. The changes are still
        // read whenever the attribute is present.
        zone.daylight = ParseInt(AttrOr(tz, "dayoff")).value_or(zone.standard / 60) * 60;
        if (Attr(tz, "dayoff")) {
            zone.toStandard = ReadChange(Child(tz, "standard"));
            zone.toDaylight = ReadChange(Child(tz, "daylight"));
        }
        return zone;
    }
    return std::nullopt;
}

// Fields are read at fixed positions of yyyyMMddTHHmmss. A date-only value is shorter than 15
// characters and gets nothing.
std::optional<int64_t> WallSeconds(const std::string& d) {
    if (d.size() < 15 || d[8] != 'T') return std::nullopt;
    const auto part = [&](size_t at, size_t n) { return std::stoi(d.substr(at, n)); };
    return Epoch({part(0, 4), part(4, 2), part(6, 2), part(9, 2), part(11, 2), part(13, 2)});
}

// d, and tz when present, are always echoed. utc is added only when the date parses and either has
// 16 characters (only the length is checked) or names a zone that FindZone finds.
nlohmann::json DateOf(const xmlNode* m, const xmlNode* e) {
    const std::string d = AttrOr(e, "d");
    nlohmann::json out = {{"d", d}};
    const std::optional<std::string> tz = Attr(e, "tz");
    if (tz) out["tz"] = *tz;
    const std::optional<int64_t> wall = WallSeconds(d);
    if (!wall) return out;
    if (d.size() == 16) {
        out["utc"] = *wall * 1000;
    } else if (tz) {
        if (auto zone = FindZone(m, *tz)) out["utc"] = zone->ToUtc(*wall) * 1000;
    }
    return out;
}

}  // namespace

// Without an inv element the result is {}. until becomes an array with one entry per rule that has
// an until element, and is absent when no rule has one.
nlohmann::json ComponentTimes(const xmlNode* m) {
    nlohmann::json times = nlohmann::json::object();
    xmlNode* inv = Child(m, "inv");
    if (!inv) return times;
    for (const char* name : {"s", "e", "exceptId"})
        if (xmlNode* e = Child(inv, name)) times[name] = DateOf(m, e);
    if (xmlNode* recur = Child(inv, "recur"))
        if (xmlNode* add = Child(recur, "add"))
            for (xmlNode* rule : Children(add, "rule"))
                if (xmlNode* until = Child(rule, "until")) times["until"].push_back(DateOf(m, until));
    return times;
}

}  // namespace Talvex::Sim
