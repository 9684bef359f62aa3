// The small codes of the calendar model and the fixed tables that turn them
// into the server's texts, plus the mappings from the values the message
// store keeps (busy status, response status, recipient type, ...) to them.
// The enumerators keep the tables' order, so an index read from elsewhere
// converts with a cast; a value outside a table has no code (an empty text).
#pragma once

#include <cstdint>
#include <string_view>

namespace Talvex::Mail {

enum class Role : int32_t { Chair, Required, Optional, NonParticipant };
enum class PartStat : int32_t { NeedsAction, Tentative, Accepted, Declined, Delegated };
enum class CuType : int32_t { Individual, Group, Resource, Room, Unknown };
enum class ApptStatus : int32_t { Tentative, Confirmed, Cancelled, NeedsAction, None };
enum class FreeBusy : int32_t { Free, Busy, Tentative, OutOfOffice };
enum class MeetingStatus : int32_t { NonMeeting, Meeting, Received, Canceled };
enum class TaskStatus : int32_t { NeedsAction, Completed, InProgress, Cancelled, Waiting, Deferred };

// Importance of a task: low, normal, high.
inline constexpr int32_t kImportanceLow = 0;
inline constexpr int32_t kImportanceNormal = 1;
inline constexpr int32_t kImportanceHigh = 2;

std::string_view Code(Role v);           // "CH" "REQ" "OPT" "NON"
std::string_view Code(PartStat v);       // "NE" "TE" "AC" "DE" "DG"
std::string_view Code(CuType v);         // "IND" "GRO" "RES" "ROO" "UNK"
std::string_view Code(ApptStatus v);     // "TENT" "CONF" "CANC" "NEEDS_ACTION" "NONE"
std::string_view Code(FreeBusy v);       // "F" "B" "T" "O"
std::string_view Code(MeetingStatus v);  // "NON_MTG" "MTG" "RECEIVED" "CANCELED"
std::string_view Code(TaskStatus v);     // "NEED" "COMP" "INPR" "CANC" "WAITING" "DEFERRED"
// Recurrence weekday of bit `bit` of a day mask (0 = Sunday): "SU" .. "SA".
std::string_view WeekdayCode(int bit);

// From the store's values.
FreeBusy FreeBusyFromBusyStatus(int32_t busyStatus);          // 0 free, 1 tentative, 2 busy, 3 out of office
PartStat PartStatFromResponse(int32_t responseStatus);        // 0 none, 1 organized, 2 tentative, 3 accepted,
ApptStatus StatusFromResponse(int32_t responseStatus);        // 4 declined, 5 not responded
bool IsOrganizerSideFromResponse(int32_t responseStatus);     //
MeetingStatus MeetingStatusFromStore(int32_t meetingStatus);  // 0 non-meeting, 1 meeting, 3 received, 5 canceled
Role RoleFromRecipientType(int32_t recipientType);            // 0 organizer, 1 required, 2 optional, 3 resource
TaskStatus TaskStatusFromStore(int32_t taskStatus);  // 0 not started, 1 in progress, 2 complete, 3 waiting, 4 deferred
int32_t ImportanceFromStore(int32_t importance);     // 0 low, 1 normal, 2 high

}  // namespace Talvex::Mail
