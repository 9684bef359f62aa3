// One rule of a recurring series. The meaning of the three parameters depends
// on the kind (day masks: bit 0 Sunday .. bit 6 Saturday; a position 5 means
// the last):
//
//   kind               p1             p2             p3
//   Daily              interval       day mask
//   MonthlyByDay       interval       day of month
//   MonthlyByPosition  interval       position       day mask
//   Weekly             interval       day mask
//   YearlyByDay        day of month   month
//   YearlyByPosition   position       day mask       month
//
// The series ends on `end` (a model date) when hasEndDate, else after `end`
// occurrences, or never when that count is 0.
#pragma once

#include <cstdint>

namespace Talvex::Mail {

enum class RecurrenceKind : int32_t {
    Daily = 0,
    MonthlyByDay = 1,
    MonthlyByPosition = 2,
    Weekly = 3,
    YearlyByDay = 4,
    YearlyByPosition = 5,
};

struct RecurrenceRule {
    RecurrenceKind kind = RecurrenceKind::Daily;
    int32_t p1 = 0;
    int32_t p2 = 0;
    int32_t p3 = 0;
    bool hasEndDate = false;
    double end = 0;
};

}  // namespace Talvex::Mail
