// A time zone of the calendar model, as the store describes an item's zone:
// an id, the standard and daylight offsets (minutes east of UTC) and the two
// yearly changes by week of month (week 5 = the last; month 0 in the standard
// change = a zone without daylight time). Also the conversion of a date given
// on such a zone's wall clock to the model's own clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "platform/time/rule_zone.h"

namespace Talvex::Mail {

struct TimezoneDef {
    std::string id;
    int32_t standardOffset = 0;
    int32_t daylightOffset = 0;
    Time::TransitionRule standard;  // the change into standard time, on the daylight wall clock
    Time::TransitionRule daylight;  // the change into daylight time, on the standard wall clock

    bool HasDaylight() const { return standard.month != 0; }
    Time::RuleZone Zone() const { return {standardOffset, daylightOffset, standard, daylight}; }
    // Offsets within a day, and with daylight time both changes in range
    // (week 1..5, weekday 0..6, month 1..12, hour 0..23, minute and second 0..59).
    bool Usable() const { return Zone().Valid(); }
};

// The numbers of a zone from the store's 48-byte time-zone structure (bias,
// standard bias, daylight bias, then the standard and the daylight change as
// SYSTEMTIME rules, little-endian; local = UTC - bias - the part's bias).
// The id is left empty. nullopt when the structure is shorter.
std::optional<TimezoneDef> TimezoneDefFromStruct(std::string_view bytes);

// The machine's own zone as a definition: the rule in effect around `utc`
// (seconds since 1970), named by the zone's name.
TimezoneDef MachineTimezoneDef(int64_t utc);

// An item's zone from the store's two named properties, as far as they were
// read: the numbers from the time-zone structure (TimezoneDefFromStruct), the
// id from the description (the zone's display name). Without a structure the
// numbers are the machine's around `utc`, and so are they, logged, when the
// structure is too short to hold them; without a description (or an empty
// one) the id is the machine's zone name. The result may still be unusable
// (fields out of range): ConvertTzDoubleToLocalDouble then throws, and the
// serializer writes the item's dates without it.
TimezoneDef StoreTimezoneDef(std::optional<std::string_view> structure, std::optional<std::string_view> description,
                             int64_t utc);

// A zone that cannot be used; the import engine skips the item with the
// warning WARN_INVALID_TIMEZONE.
class InvalidTimezone : public TalvexException {
public:
    InvalidTimezone() : TalvexException("Invalid timezone", "Timezone Exception") {}
};

// `date` on the wall clock of `tz` (or, without a zone, in UTC) as a model
// date. Fails (nullopt, logged) when `date` is not a date the format can
// hold; throws InvalidTimezone when `tz` cannot be used. "No date" stays as
// it is.
std::optional<double> ConvertTzDoubleToLocalDouble(const TimezoneDef* tz, double date);

// The id as the server takes it: ":" becomes "." and ";" becomes " /".
std::string CleanTimezoneId(std::string_view id);

}  // namespace Talvex::Mail
