// The object model's RecurrencePattern of an appointment or a task, computed
// from its recurrence blob: the type and its day data as the object model
// names them, the fields the blob does not store directly (StartTime,
// EndTime, PatternStartDate, PatternEndDate, Occurrences, MonthOfYear) and the
// exceptions collection, each exception with its deleted flag and the date of
// the occurrence it replaces.
//
// Dates are OLE automation dates (days since 1899-12-30) on the wall clock of
// the series' own zone, the clock the blob counts in; StartTime and EndTime
// are times of day (the fraction of a day on 1899-12-30), as the object model
// gives them. Which zone that clock is, and the move to any other clock, is
// the caller's business (the item's time-zone properties).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/oom/recurrence_blob.h"

namespace Talvex::Oom {

enum class RecurrenceType : int32_t { Daily = 0, Weekly = 1, Monthly = 2, MonthNth = 3, Yearly = 5, YearNth = 6 };

// Day-of-week mask bits, as the blob and the object model write them.
inline constexpr int32_t kSunday = 0x01;
inline constexpr int32_t kSaturday = 0x40;

struct PatternException {
    bool deleted = false;
    double originalDate = 0;   // the replaced occurrence's start (date and time)
    double scheduledDate = 0;  // its date (midnight)
    // A changed occurrence: its new start and end, and its record in the blob.
    double start = 0;
    double end = 0;
    std::optional<ExceptionRecord> record;
};

struct RecurrencePattern {
    RecurrenceType recurrenceType = RecurrenceType::Daily;
    int32_t interval = 1;
    int32_t dayOfWeekMask = 0;
    int32_t dayOfMonth = 0;
    int32_t instance = 0;  // 1..4, 5 = last
    int32_t monthOfYear = 0;
    double patternStartDate = 0;
    double patternEndDate = 0;
    double startTime = 0;
    double endTime = 0;
    int32_t duration = 0;  // minutes
    bool noEndDate = false;
    int32_t occurrences = 0;
    bool regenerate = false;                   // a task that recurs from its completion
    std::vector<PatternException> exceptions;  // by replaced date
    RecurrenceBlob blob;
};

struct PatternResult {
    std::optional<RecurrencePattern> pattern;
    std::string error;
};

// Fails for a Hijri pattern and for a deleted or changed occurrence that is
// not one of the series' occurrences.
PatternResult PatternFromBlob(RecurrenceBlob blob);

// OLE automation date of a blob time (minutes since 1601 on the same clock).
double BlobMinutesToOleDate(uint32_t minutes);

}  // namespace Talvex::Oom
