// The text forms of the model's dates in a request. A timed date with a zone
// is written on that zone's wall clock ("yyyyMMddTHHmmss", the server reads
// it with the zone's rules), without one in UTC ("yyyyMMddTHHmmssZ"); a date
// without time is the day on the zone's clock, or the machine's own when
// there is none ("yyyyMMdd"). A zone that cannot be used counts as none.
// Nothing is written (nullopt) for a value that is no date (model_time.h).
#pragma once

#include <optional>
#include <string>

#include "calendar/timezone_def.h"

namespace Talvex::Mail {

std::optional<std::string> TimedText(double date, const TimezoneDef* zone);
std::optional<std::string> DateOnlyText(double date, const TimezoneDef* zone);

}  // namespace Talvex::Mail
