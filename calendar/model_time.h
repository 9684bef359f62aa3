// Dates of the calendar model: OLE automation dates (days since 1899-12-30)
// on the wall clock of the machine running the import, the clock the store's
// object model hands out. A value at or above kNoDate means "no date" (the
// store marks a missing date with one in the year 4501) and is never written.
// Every conversion between the model's clock and UTC goes through here.
//
// A wall time the machine's clock shows twice (the hour repeated when
// daylight time ends) names the first of its two instants: an instant in the
// second pass of that hour has no model date of its own and comes back an
// hour (the zone's shift) earlier.
#pragma once

#include <cstdint>
#include <optional>

namespace Talvex::Mail {

inline constexpr double kNoDate = 949997.0;

// Below kNoDate and a date the format can hold (not NaN, not before the year 100).
bool IsRealDate(double date);

// Seconds since 1970 (UTC) of a model date; nullopt when it is no date.
std::optional<int64_t> LocalDateToUtc(double date);
// The model date of a UTC instant.
std::optional<double> UtcToLocalDate(int64_t utc);

}  // namespace Talvex::Mail
