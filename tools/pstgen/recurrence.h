// Recurrence patterns as Outlook stores them: the occurrences a pattern
// yields, the RecurrencePattern blob (also a task's recurrence) and the
// AppointmentRecurrencePattern blob with its exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Talvex::PstGen {

enum class RecurKind { Daily, Weekly, Monthly, MonthNth, Yearly, YearNth };

struct Recurrence {
    RecurKind kind = RecurKind::Weekly;
    int interval = 1;        // days, weeks, months or years
    uint32_t dayMask = 0;    // weekly, *Nth: 0x01 Sunday .. 0x40 Saturday
    int dayOfMonth = 0;      // monthly, yearly (days past a month's end fall on its last day)
    int nth = 0;             // *Nth: 1..4, 5 = last
    int firstDayOfWeek = 0;  // 0 Sunday
    int64_t startDay = 0;    // day number (time_zones.h) of the first occurrence
    int64_t untilDay = -1;   // last possible day, or -1
    int count = 0;           // number of occurrences, or 0
    bool sliding = false;    // tasks: regenerate after completion

    bool Ends() const { return untilDay >= 0 || count > 0; }
    // Day numbers of the occurrences from the start up to `lastDay` (inclusive)
    // or the end of the series, at most `limit` of them.
    std::vector<int64_t> Days(int64_t lastDay, size_t limit = 100000) const;
    bool Occurs(int64_t day) const;
    // The day of the last occurrence; -1 for a series without end.
    int64_t LastDay() const;
    // The legacy PidLidRecurrenceType: 1 daily, 2 weekly, 3 monthly, 4 yearly.
    int LegacyType() const;
    // "every Tuesday", "every 2 days", "day 15 of every month", ...
    std::string Describe() const;

    // The RecurrencePattern with the given deleted (original) and modified
    // (new) occurrence days.
    std::string PatternBlob(std::vector<int64_t> deletedDays, std::vector<int64_t> modifiedDays) const;
};

// A changed occurrence, in local minutes since 1601.
struct ExceptionRecord {
    int64_t originalStart = 0;
    int64_t start = 0, end = 0;
    uint16_t overrideFlags = 0;  // ARO_*
    std::string subject, location;
    int32_t busyStatus = 0, reminderDelta = 0, reminderSet = 0, subType = 0, hasAttachments = 0;
};

constexpr uint16_t kAroSubject = 0x0001, kAroReminderDelta = 0x0004, kAroReminder = 0x0008, kAroLocation = 0x0010,
                   kAroBusyStatus = 0x0020, kAroAttachment = 0x0040, kAroSubType = 0x0080, kAroExceptionalBody = 0x0200;

// PidLidAppointmentRecur: the pattern, the occurrences' start and end
// (minutes after local midnight), the exceptions (sorted here) and the
// deleted occurrence days.
std::string AppointmentRecurBlob(const Recurrence& r, int startOffset, int endOffset,
                                 std::vector<ExceptionRecord> exceptions, const std::vector<int64_t>& deletedDays);

}  // namespace Talvex::PstGen
