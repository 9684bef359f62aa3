/*
 * Builds, per zone, the instants a zone description is checked against. Compute sets TZ through
 * ScopedTz, then takes one hour either side of each local transition and noon UTC on 15 January
 * and 15 July of each year from 1990 to 2040. Each instant is paired with its label, its tzdata
 * wall time and LocalZoneRuleAt. ZoneCases memoizes the result per zone in a static map.
 */
#include "tests/support/zone_cases.h"

#include <cctype>
#include <map>

#include "platform/time/local_zone.h"
#include "platform/time/local_zone_rule.h"
#include "platform/time/ole_date.h"
#include "tests/support/scoped_tz.h"

namespace Talvex::TestSupport {
namespace {

std::vector<ZoneCase> Compute(const std::string& zone) {
    // UtcToLocal and LocalZoneRuleAt below read the reloaded local zone, so tz must stay alive
    // until the cases are built.
    ScopedTz tz(zone);
    std::vector<int64_t> instants;
    std::vector<std::string> labels;
    auto add = [&](int64_t utc, const std::string& what) {
        instants.push_back(utc);
        labels.push_back(zone + " " + Time::DateTimeText(utc) + " UTC" + what);
    };
    const int64_t from = Time::SecondsFromDateTime(1990, 1, 1), to = Time::SecondsFromDateTime(2041, 1, 1);
    for (const Time::ZoneTransition& t : Time::LocalTransitions(from, to)) {
        add(t.at - 3600, " (change at " + Time::DateTimeText(t.at) + ") -1h");
        add(t.at + 3600, " (change at " + Time::DateTimeText(t.at) + ") +1h");
    }
    for (int64_t year = 1990; year <= 2040; ++year) {
        add(Time::SecondsFromDateTime(year, 1, 15, 12), "");
        add(Time::SecondsFromDateTime(year, 7, 15, 12), "");
    }
    std::vector<ZoneCase> cases;
    for (size_t i = 0; i < instants.size(); ++i)
        cases.push_back({labels[i], instants[i], *Time::UtcToLocal(instants[i]), Time::LocalZoneRuleAt(instants[i])});
    return cases;
}

}  // namespace

const std::vector<std::string>& OddZones() {
    static const std::vector<std::string> zones = {
        "UTC",          "Europe/Berlin",       "America/New_York", "America/Sao_Paulo",
        "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham",  "Pacific/Apia"};
    return zones;
}

std::string ZoneTestName(const std::string& zone) {
    std::string name = zone;
    // The cast keeps isalnum away from negative char values, which it is undefined for.
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

const std::vector<ZoneCase>& ZoneCases(const std::string& zone) {
    static std::map<std::string, std::vector<ZoneCase>> cache;
    auto it = cache.find(zone);
    // std::map never moves its elements on insert, so references returned for earlier zones stay
    // valid.
    if (it == cache.end()) it = cache.emplace(zone, Compute(zone)).first;
    return it->second;
}

}  // namespace Talvex::TestSupport
