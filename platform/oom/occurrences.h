// The scheduled occurrences of a series: the dates its pattern produces from
// its first date on, before deleted or changed occurrences are taken out.
// The object model answers Occurrences and PatternEndDate from these when the
// blob does not hold them, and an exception must replace one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/oom/recurrence_blob.h"

namespace Talvex::Oom {

// Local midnights (minutes since 1601-01-01) in ascending order: up to the
// end date, the occurrence count, or `limit` dates for a series without end
// (or one whose end lies further out), and none after `through` when given.
// Empty for a Hijri pattern.
std::vector<uint32_t> ScheduledDates(const RecurrenceBlob& blob, size_t limit,
                                     std::optional<uint32_t> through = std::nullopt);

// Days since 1970-01-01 of a blob date, and back.
int64_t BlobMinutesToUnixDays(uint32_t minutes);
uint32_t UnixDaysToBlobMinutes(int64_t days);

}  // namespace Talvex::Oom
