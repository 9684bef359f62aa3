/*
 * Turns the calendar enums into server codes by indexing fixed string tables, and maps the store's
 * integer values to those enums through switches with a catch-all default.
 */
#include "calendar/codes.h"

#include <array>

namespace Talvex::Mail {
namespace {

// Casts the enum to its integer and uses it as the table index; negative or too-large values give
// an empty view, e.g. static_cast<Role>(7) gives "".
template <class E, size_t N>
std::string_view Lookup(const std::array<std::string_view, N>& table, E value) {
    const auto i = static_cast<int32_t>(value);
    // The views point into string literals, not into the temporary array, so they stay valid after
    // it is gone.
    return i >= 0 && static_cast<size_t>(i) < N ? table[static_cast<size_t>(i)] : std::string_view();
}

}  // namespace

std::string_view Code(Role v) { return Lookup(std::array<std::string_view, 4>{"CH", "REQ", "OPT", "NON"}, v); }
std::string_view Code(PartStat v) { return Lookup(std::array<std::string_view, 5>{"NE", "TE", "AC", "DE", "DG"}, v); }
std::string_view Code(CuType v) {
    return Lookup(std::array<std::string_view, 5>{"IND", "GRO", "RES", "ROO", "UNK"}, v);
}
std::string_view Code(ApptStatus v) {
    return Lookup(std::array<std::string_view, 5>{"TENT", "CONF", "CANC", "NEEDS_ACTION", "NONE"}, v);
}
std::string_view Code(FreeBusy v) { return Lookup(std::array<std::string_view, 4>{"F", "B", "T", "O"}, v); }
std::string_view Code(MeetingStatus v) {
    return Lookup(std::array<std::string_view, 4>{"NON_MTG", "MTG", "RECEIVED", "CANCELED"}, v);
}
std::string_view Code(TaskStatus v) {
    return Lookup(std::array<std::string_view, 6>{"NEED", "COMP", "INPR", "CANC", "WAITING", "DEFERRED"}, v);
}
// Takes a bit number, not a mask: WeekdayCode(1) is "MO", while passing the mask 0x02 would give
// "TU".
std::string_view WeekdayCode(int bit) {
    return Lookup(std::array<std::string_view, 7>{"SU", "MO", "TU", "WE", "TH", "FR", "SA"}, bit);
}

FreeBusy FreeBusyFromBusyStatus(int32_t busyStatus) {
    switch (busyStatus) {
    case 0: return FreeBusy::Free;
    case 2: return FreeBusy::Busy;
    case 3: return FreeBusy::OutOfOffice;
    // Busy status 1 and every unlisted value become Tentative.
    default: return FreeBusy::Tentative;
    }
}

PartStat PartStatFromResponse(int32_t responseStatus) {
    switch (responseStatus) {
    // Response 1 and response 3 both give Accepted.
    case 1:
    case 3: return PartStat::Accepted;
    case 2: return PartStat::Tentative;
    case 4: return PartStat::Declined;
    default: return PartStat::NeedsAction;
    }
}

ApptStatus StatusFromResponse(int32_t responseStatus) {
    switch (responseStatus) {
    case 2: return ApptStatus::Tentative;
    case 3: return ApptStatus::Confirmed;
    case 4: return ApptStatus::Cancelled;
    case 5: return ApptStatus::NeedsAction;
    // Responses 0 and 1, and unlisted values, give None.
    default: return ApptStatus::None;
    }
}

bool IsOrganizerSideFromResponse(int32_t responseStatus) { return responseStatus == 0 || responseStatus == 1; }

MeetingStatus MeetingStatusFromStore(int32_t meetingStatus) {
    switch (meetingStatus) {
    case 1: return MeetingStatus::Meeting;
    case 3: return MeetingStatus::Received;
    case 5: return MeetingStatus::Canceled;
    // Value 2, and anything unlisted, gives NonMeeting.
    default: return MeetingStatus::NonMeeting;
    }
}

Role RoleFromRecipientType(int32_t recipientType) {
    switch (recipientType) {
    case 0: return Role::Chair;
    case 1: return Role::Required;
    case 2: return Role::Optional;
    // Every type from 3 up, and negatives, gives NonParticipant.
    default: return Role::NonParticipant;
    }
}

TaskStatus TaskStatusFromStore(int32_t taskStatus) {
    switch (taskStatus) {
    case 0: return TaskStatus::NeedsAction;
    case 2: return TaskStatus::Completed;
    case 3: return TaskStatus::Waiting;
    case 4: return TaskStatus::Deferred;
    // Store value 1 and unlisted values give InProgress; Cancelled is never produced here.
    default: return TaskStatus::InProgress;
    }
}

int32_t ImportanceFromStore(int32_t importance) {
    // Only 0 and 2 pass through unchanged; any other value, e.g. 7, becomes normal (1).
    return importance == kImportanceLow || importance == kImportanceHigh ? importance : kImportanceNormal;
}

}  // namespace Talvex::Mail
