/*
 * Converts model dates to UTC and back through the machine's local zone using the OLE date
 * conversions. LocalDateToUtc first rejects any value IsRealDate refuses, so no-date values give
 * nullopt.
 */
#include "calendar/model_time.h"

#include "platform/time/local_zone.h"
#include "platform/time/ole_date.h"

namespace Talvex::Mail {

bool IsRealDate(double date) { return date < kNoDate && Time::OleDateToSeconds(date).has_value(); }

std::optional<int64_t> LocalDateToUtc(double date) {
    if (!IsRealDate(date)) return std::nullopt;
    return Time::LocalToUtc(*Time::OleDateToSeconds(date));
}

std::optional<double> UtcToLocalDate(int64_t utc) {
    const std::optional<int64_t> wall = Time::UtcToLocal(utc);
    if (!wall) return std::nullopt;
    return Time::SecondsToOleDate(*wall);
}

}  // namespace Talvex::Mail
