// The machine's zone (local_zone.h) as one rule of offsets and week-of-month
// changes (rule_zone.h): what a program that describes zones that way (the PST
// does) needs when it has to describe the machine's own zone.
#pragma once

#include <cstdint>

#include "platform/time/rule_zone.h"

namespace Talvex::Time {

// The rule in effect around `utc`: its offsets are those of the stretch of
// standard and daylight time `utc` belongs to, its changes the nearest ones
// between exactly those two offsets, each written as the week of its month
// (5 when it is the month's last such weekday). A zone with no daylight time
// within about a year of `utc` gets no changes. The result reproduces the
// zone's offsets at and near `utc`; years with other rules may differ.
RuleZone LocalZoneRuleAt(int64_t utc);

// A change at wall time `wall` written as a rule.
TransitionRule RuleOfChange(int64_t wall);

}  // namespace Talvex::Time
