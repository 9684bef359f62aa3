#pragma once
// The instants of a calendar request's dates, read the way the server reads
// them: "yyyyMMddTHHmmssZ" is UTC; "yyyyMMddTHHmmss" with a tz attribute is a
// wall time of the component's `tz` element of that id (matched without
// regard to case); a wall time the zone skips counts as after the change by
// the same distance, one it repeats as its earlier instant. A date without
// time, or a wall time without a zone the component defines, has no instant.
#include <libxml/tree.h>

#include <nlohmann/json.hpp>

namespace Talvex::Sim {

// {"s": D, "e": D, "exceptId": D, "until": [D, ...]} for the component `m`
// (each present when the request has it), where D is {"d": text, "tz": id,
// "utc": milliseconds since 1970} with "tz" and "utc" only when they apply.
nlohmann::json ComponentTimes(const xmlNode* m);

}  // namespace Talvex::Sim
