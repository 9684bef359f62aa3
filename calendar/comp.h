// One calendar component: an appointment or a task with everything the
// server is told about it. A new Comp holds the initial values the server
// expects of an item nobody said anything about: busy ("B"), opaque,
// confirmed, normal importance, task in progress. Dates are model dates
// (model_time.h); the zones are owned by the component's invite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/attendee.h"
#include "calendar/codes.h"
#include "calendar/recurrence_rule.h"
#include "calendar/timezone_def.h"

namespace Talvex::Platform::Mapi {
class MapiProp;
}

namespace Talvex::Mail {

struct Comp {
    bool isTask = false;
    bool isPrivate = false;
    bool isOrganizerSide = false;  // the owner organized it, or no response was needed
    bool allDay = false;
    bool opaque = true;      // shows as busy ("O") rather than transparent ("T")
    int32_t storeFlagA = 1;  // kept from the store, not sent
    std::optional<std::string> location;
    std::optional<std::string> name;  // the subject
    double start = 0;
    double end = 0;
    const TimezoneDef* startTz = nullptr;
    const TimezoneDef* endTz = nullptr;
    int32_t duration = -1;  // minutes
    TaskStatus taskStatus = TaskStatus::InProgress;
    int32_t percentComplete = 0;
    int32_t importance = kImportanceNormal;
    // The initial 0 is a real date (1899-12-30) and is sent; a task not
    // completed needs kNoDate (model_time.h), as the store's own "none" gives.
    double completed = 0;
    int32_t totalWork = 0;   // minutes
    int32_t actualWork = 0;  // minutes
    std::optional<std::string> companies;
    std::optional<std::string> mileage;
    std::optional<std::string> billing;
    ApptStatus status = ApptStatus::Confirmed;
    FreeBusy freeBusy2 = FreeBusy::Busy;  // kept from the store, not sent
    FreeBusy freeBusy = FreeBusy::Busy;
    MeetingStatus meetingStatus = MeetingStatus::NonMeeting;  // not sent
    int32_t storeFlagB = 1;                                   // not sent
    PartStat partStat = PartStat::NeedsAction;                // the owner's own answer
    bool isRecurring = false;
    std::vector<RecurrenceRule> rules;
    std::optional<double> recurrenceId;  // first scheduled start of an exception or cancellation
    int32_t reminderMinutes = 0;         // before the start; 0 = no alarm
    std::optional<Attendee> organizer;
    std::vector<Attendee> attendees;

    // Appends a rule and makes the component recurring.
    void AddRule(const RecurrenceRule& rule);

    // Reads the message's "private" flag (common named property 0x8506) into
    // isPrivate. When the name cannot be resolved it logs; then, and when the
    // message has no such value, isPrivate stays as it was.
    void SetIsPrivate(Platform::Mapi::MapiProp& message);
};

}  // namespace Talvex::Mail
