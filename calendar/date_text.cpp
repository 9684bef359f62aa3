/*
 * Turns model dates into the request's date texts by going to UTC first, then to the zone's wall
 * clock when the zone is usable. Without a usable zone, timed dates stay in UTC with a "Z", and
 * date-only values take the machine's local day.
 */
#include "calendar/date_text.h"

#include "calendar/model_time.h"
#include "platform/time/local_zone.h"
#include "platform/time/ole_date.h"

namespace Talvex::Mail {

std::optional<std::string> TimedText(double date, const TimezoneDef* zone) {
    const std::optional<int64_t> utc = LocalDateToUtc(date);
    if (!utc) return std::nullopt;
    if (zone && zone->Usable()) return Time::DateTimeText(zone->Zone().UtcToWall(*utc));
    return Time::DateTimeText(*utc) + "Z";
}

std::optional<std::string> DateOnlyText(double date, const TimezoneDef* zone) {
    const std::optional<int64_t> utc = LocalDateToUtc(date);
    if (!utc) return std::nullopt;
    if (zone && zone->Usable()) return Time::DateText(zone->Zone().UtcToWall(*utc));
    const std::optional<int64_t> wall = Time::UtcToLocal(*utc);
    if (!wall) return std::nullopt;
    return Time::DateText(*wall);
}

}  // namespace Talvex::Mail
