// The object model's AppointmentItem and TaskItem, read from the store's
// message: there is no mail client on the machine, so the values its object
// model would hand out are computed here from the message's properties and
// its recurrence blob.
//
// Start and End (and a task's StartDate and DueDate) are OLE automation
// dates. An appointment's times are instants (stored in UTC) and come on the
// machine's clock, as the object model gives them. A task's start and due
// dates are dates without time: the store keeps them as midnight written as
// if it were UTC, and they are taken as that date, never moved by the
// machine's zone. Absent dates are 949998.0 (4501-01-01), the object model's
// "none".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/oom/recurrence_pattern.h"

namespace Talvex::Oom {

inline constexpr double kNoOomDate = 949998.0;

enum class ItemKind { Appointment, Task };

struct AppointmentItem {
    std::string subject;
    std::string messageClass;
    std::optional<int64_t> startUtc;  // seconds since 1970
    std::optional<int64_t> endUtc;
    double start = kNoOomDate;
    double end = kNoOomDate;
    int32_t duration = 0;  // minutes
    bool allDayEvent = false;
    bool isRecurring = false;
    int32_t responseStatus = 0;  // 0 none, 1 organized, 2 tentative, 3 accepted, 4 declined, 5 not responded
    int32_t busyStatus = 2;
    int32_t meetingStatus = 0;  // the appointment state flags
    std::optional<std::string> location;
    bool reminderSet = false;
    int32_t reminderMinutesBeforeStart = 0;
    bool isPrivate = false;
    // The zone of the series: the store's 48-byte structure and its name.
    std::optional<std::string> timeZoneStruct;
    std::optional<std::string> timeZoneDescription;
    std::optional<std::string> globalObjectId;
    std::optional<std::string> recurrenceBlob;
    // An exception message: the start of the occurrence it replaces (UTC).
    std::optional<int64_t> exceptionReplaceTimeUtc;
};

struct TaskItem {
    std::string subject;
    double startDate = kNoOomDate;
    double dueDate = kNoOomDate;
    double dateCompleted = kNoOomDate;
    bool isRecurring = false;
    std::optional<std::string> owner;
    int32_t status = 0;          // 0 not started, 1 in progress, 2 complete, 3 waiting, 4 deferred
    double percentComplete = 0;  // 0.0 .. 1.0
    bool complete = false;
    int32_t importance = 1;
    int32_t actualWork = 0;     // minutes
    int32_t estimatedWork = 0;  // minutes
    std::optional<std::string> companies;
    std::optional<std::string> mileage;
    std::optional<std::string> billing;
    std::optional<std::string> recurrenceBlob;
};

// Both fail (the result code) only when the message cannot be read at all; a
// property the message lacks keeps its default.
Platform::Mapi::HRESULT ReadAppointment(Platform::Mapi::Message& message, AppointmentItem& out);
Platform::Mapi::HRESULT ReadTask(Platform::Mapi::Message& message, TaskItem& out);

// The recurrence pattern of an item, from its blob; an error text when it has
// none or the blob is damaged.
PatternResult GetRecurrencePattern(const AppointmentItem& item);
PatternResult GetRecurrencePattern(const TaskItem& item);

// The date of a task field (midnight as UTC) without any zone: the date the
// store wrote.
double TaskDateFromFileTime(int64_t fileTime);

}  // namespace Talvex::Oom
