// The recurrence blob of an appointment or a task, read field by field: the
// common recurrence pattern (frequency, pattern type and its day data, end
// kind, the deleted and changed occurrence dates, first and last date) and,
// for an appointment, the times of day and the exception records with the
// subject and location each changed occurrence overrides.
//
// The blob is outside input: a reader that trusted its counts would read past
// its end. Every field is read with a bounds check, every count is checked
// against the bytes that remain before anything is allocated, and a blob that
// cannot describe a series (unknown frequency or pattern type, a period of 0,
// an exception that replaces no occurrence of the series) is refused. A
// refusal is a result with a message naming the field and its offset, never
// an exception or a partial pattern, so one damaged item costs that item only.
//
// Times inside the blob are minutes since 1601-01-01 00:00 on the wall clock
// of the series' zone; dates are the minute count of a local midnight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Talvex::Oom {

// Frequencies.
inline constexpr uint16_t kFrequencyDaily = 0x200A;
inline constexpr uint16_t kFrequencyWeekly = 0x200B;
inline constexpr uint16_t kFrequencyMonthly = 0x200C;
inline constexpr uint16_t kFrequencyYearly = 0x200D;

// Pattern types.
inline constexpr uint16_t kPatternDay = 0x0000;
inline constexpr uint16_t kPatternWeek = 0x0001;
inline constexpr uint16_t kPatternMonth = 0x0002;
inline constexpr uint16_t kPatternMonthNth = 0x0003;
inline constexpr uint16_t kPatternMonthEnd = 0x0004;
inline constexpr uint16_t kPatternHjMonth = 0x000A;
inline constexpr uint16_t kPatternHjMonthNth = 0x000B;
inline constexpr uint16_t kPatternHjMonthEnd = 0x000C;

// End types.
inline constexpr uint32_t kEndByDate = 0x2021;
inline constexpr uint32_t kEndAfterCount = 0x2022;
inline constexpr uint32_t kEndNever = 0x2023;
inline constexpr uint32_t kEndNeverToo = 0xFFFFFFFF;

// Override flags of an exception record.
inline constexpr uint16_t kOverrideSubject = 0x0001;
inline constexpr uint16_t kOverrideMeetingType = 0x0002;
inline constexpr uint16_t kOverrideReminderDelta = 0x0004;
inline constexpr uint16_t kOverrideReminder = 0x0008;
inline constexpr uint16_t kOverrideLocation = 0x0010;
inline constexpr uint16_t kOverrideBusyStatus = 0x0020;
inline constexpr uint16_t kOverrideAttachment = 0x0040;
inline constexpr uint16_t kOverrideSubType = 0x0080;
inline constexpr uint16_t kOverrideColor = 0x0100;
inline constexpr uint16_t kOverrideBody = 0x0200;

inline constexpr uint32_t kMinutesPerDay = 1440;

// One changed occurrence as the blob records it.
struct ExceptionRecord {
    uint32_t startDateTime = 0;      // new start
    uint32_t endDateTime = 0;        // new end
    uint32_t originalStartDate = 0;  // the start it replaces (date and time)
    uint16_t overrideFlags = 0;
    // UTF-8; from the Unicode copy when the blob has one, else the 8-bit copy
    // read as Windows-1252.
    std::optional<std::string> subject;
    std::optional<std::string> location;
    std::optional<int32_t> meetingType;
    std::optional<int32_t> reminderDelta;
    std::optional<int32_t> reminderSet;
    std::optional<int32_t> busyStatus;
    std::optional<int32_t> attachment;
    std::optional<int32_t> subType;  // 1 = all day
    std::optional<int32_t> color;
};

struct RecurrenceBlob {
    uint16_t readerVersion = 0;
    uint16_t writerVersion = 0;
    uint16_t frequency = 0;
    uint16_t patternType = 0;
    uint16_t calendarType = 0;
    uint32_t firstDateTime = 0;
    uint32_t period = 0;  // minutes (daily), weeks (weekly) or months
    uint32_t slidingFlag = 0;
    uint32_t dayOfWeekMask = 0;  // Week and MonthNth patterns; bit 0 Sunday
    uint32_t dayOfMonth = 0;     // Month and MonthEnd patterns
    uint32_t nth = 0;            // MonthNth: 1..4, 5 = last
    uint32_t endType = 0;
    uint32_t occurrenceCount = 0;
    uint32_t firstDayOfWeek = 0;
    std::vector<uint32_t> deletedDates;   // originals deleted or changed
    std::vector<uint32_t> modifiedDates;  // dates of the changed ones
    uint32_t startDate = 0;
    uint32_t endDate = 0;

    // The appointment part; absent in a task's blob.
    bool hasAppointmentPart = false;
    uint32_t readerVersion2 = 0;
    uint32_t writerVersion2 = 0;
    uint32_t startTimeOffset = 0;  // minutes after local midnight
    uint32_t endTimeOffset = 0;
    std::vector<ExceptionRecord> exceptions;

    bool NeverEnds() const { return endType == kEndNever || endType == kEndNeverToo; }
    // Hijri patterns have no Gregorian reading.
    bool IsHijri() const { return patternType >= kPatternHjMonth; }
};

enum class BlobKind { Appointment, Task };

struct BlobResult {
    std::optional<RecurrenceBlob> blob;
    std::string error;  // set when blob is empty
};

BlobResult ReadRecurrenceBlob(std::string_view bytes, BlobKind kind);

}  // namespace Talvex::Oom
