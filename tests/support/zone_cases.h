// Instants that test a time-zone description against the system's zone
// database: for a zone, every change of its offset from 1990 to 2040 one hour
// before and one hour after, plus noon (UTC) of 15 January and 15 July of
// every year, each with the wall time tzdata gives it and the zone's rule in
// effect around it (as LocalZoneRuleAt describes the zone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/time/rule_zone.h"

namespace Talvex::TestSupport {

// The zones whose changes are odd in one way or another: none at all (UTC,
// Asia/Kolkata), the usual northern and southern ones, a 30-minute change
// (Australia/Lord_Howe), a 45-minute offset (Pacific/Chatham), a whole day
// skipped (Pacific/Apia, end of 2011) and daylight time abolished
// (America/Sao_Paulo, 2019).
const std::vector<std::string>& OddZones();

struct ZoneCase {
    std::string label;  // "Europe/Berlin 2011-10-30 01:00:00 UTC -1h"
    int64_t utc = 0;
    int64_t wall = 0;  // on the zone's clock, as seconds since 1970
    Time::RuleZone rule;
};

// A zone name as a test name: "Pacific/Apia" becomes "Pacific_Apia".
std::string ZoneTestName(const std::string& zone);

// Computed once per zone and kept; TZ is set while computing and put back.
const std::vector<ZoneCase>& ZoneCases(const std::string& zone);

}  // namespace Talvex::TestSupport
