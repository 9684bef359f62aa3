// The birthday of a contact as the calendar date its owner entered.
// Outlook keeps it as a UTC instant: the midnight that began the day in the
// zone of the machine it was typed on. Read back through the importing
// machine's zone, a birthday entered east of UTC would fall on the day
// before on a machine west of it, and the other way round; the date is
// therefore taken from the instant itself, not from the importing machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Talvex::MAPI {

// "yyyy-mm-dd" of PR_BIRTHDAY (FILETIME ticks): the local date when the
// instant is a local midnight here (entered in this zone), otherwise the
// date of the nearest UTC midnight, which is the entered date for every
// zone from UTC-12 to UTC+12. None for a time before 1601 and for Outlook's
// "no date" (the year 4501).
std::optional<std::string> BirthdayText(int64_t fileTime);

}  // namespace Talvex::MAPI
