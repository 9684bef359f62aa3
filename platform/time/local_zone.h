// The time zone of the machine the import runs on, as the C library reads it:
// the TZ variable (a zone name such as "Europe/Berlin" or a POSIX rule such as
// "EST5EDT"), else /etc/localtime, with the system's zone database (tzdata).
// That is the zone `date` and every other program on the machine show, and the
// C library already knows every rule change in the database.
//
// All times are seconds since 1970-01-01: `utc` counts UTC, `wall` counts the
// zone's wall clock as if it were UTC. A wall time the clocks skipped (a
// spring-forward gap) is read with the offset in effect before the gap, so it
// lands as far after the change as it was after its start; a wall time they
// showed twice (the fall-back hour) is the earlier of its two instants.
//
// The C library reads TZ once; ReloadLocalZone makes a change of TZ take
// effect (tests set TZ per case). Conversions are safe from any thread,
// changing TZ is not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Talvex::Time {

void ReloadLocalZone();

struct ZoneState {
    int32_t offset = 0;  // seconds east of UTC
    bool daylight = false;
    bool operator==(const ZoneState&) const = default;
};

// nullopt only for instants the C library cannot represent.
std::optional<ZoneState> LocalStateAt(int64_t utc);
std::optional<int64_t> UtcToLocal(int64_t utc);
std::optional<int64_t> LocalToUtc(int64_t wall);

struct ZoneTransition {
    int64_t at = 0;  // the first second of the new state
    ZoneState before;
    ZoneState after;
};

// Every change of offset or daylight flag in (from, to], in order. Changes
// less than four hours apart may be missed (the database has none).
std::vector<ZoneTransition> LocalTransitions(int64_t from, int64_t to);

// The zone's name: TZ's zone name, else the database name /etc/localtime
// points to, else /etc/timezone, else the C library's standard-time
// abbreviation ("UTC" when nothing is known).
std::string LocalZoneName();

}  // namespace Talvex::Time
