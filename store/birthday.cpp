/*
 * Converts PR_BIRTHDAY FILETIME ticks into a "yyyy-mm-dd" date. Ticks become whole Unix seconds.
 * An instant that is exactly a local midnight here gives the local date; any other instant is
 * rounded to the nearest UTC midnight and turned into a civil date.
 */
#include "store/birthday.h"

#include <ctime>

#include "core/format.h"
#include "platform/os/civil_date.h"

namespace Talvex::MAPI {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
// 4500-01-01: Outlook writes 4501-01-01 for "none"; nobody was born later.
constexpr int64_t kNoDateTicks = 914836032000000000LL;

// Division that rounds toward negative infinity: FloorDiv(-7, 2) is -4 where -7 / 2 is -3. This
// keeps instants before 1970 on the correct second and day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string DateText(int64_t year, unsigned month, unsigned day) {
    return Format("%4d-%02d-%02d", static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
}

// The local date of `seconds` (since 1970) when that instant is a local
// midnight on this machine.
std::optional<std::string> LocalMidnightDate(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    // Any hour, minute or second other than zero means the date was not entered in this zone.
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) return std::nullopt;
    return DateText(int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday));
}

}  // namespace

std::optional<std::string> BirthdayText(int64_t fileTime) {
    if (fileTime < 0 || fileTime >= kNoDateTicks) return std::nullopt;
    const int64_t seconds = FloorDiv(fileTime - kUnixEpochTicks, kTicksPerSecond);
    if (auto local = LocalMidnightDate(seconds)) return local;
    // Adding half a day before flooring rounds to the nearest midnight. A date of the 5th entered
    // at UTC+2 is stored as 22:00 UTC on the 4th; adding 12 hours gives 10:00 on the 5th, which
    // floors to day 5.
    const Os::CivilDate date = Os::CivilFromDays(FloorDiv(seconds + kSecondsPerDay / 2, kSecondsPerDay));
    return DateText(date.year, date.month, date.day);
}

}  // namespace Talvex::MAPI
