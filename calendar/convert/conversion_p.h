// The steps the appointment and the task conversion share.
#pragma once

#include <optional>
#include <string_view>

#include "calendar/convert/conversion.h"
#include "platform/oom/appointment_item.h"
#include "platform/oom/recurrence_pattern.h"

namespace Talvex::Mail::Convert {

// The invite's zone: the item's 48-byte structure and name, else the
// machine's zone. Throws InvalidTimezone when the structure's numbers cannot
// be used.
TimezoneDef& AddItemZone(Invite& invite, const std::optional<std::string>& structure,
                         const std::optional<std::string>& description);
// A copy of a zone for another invite (each invite owns its zones).
TimezoneDef& CopyZone(Invite& invite, const TimezoneDef& zone);

// The item's UID, else a generated one.
void SetUid(CalendarItem& item, const std::optional<std::string>& globalObjectId);

// The series' rule with its end. `who` names the converter in the log.
RecurrenceRule RuleOf(const Oom::RecurrencePattern& pattern, bool isAppointment, std::string_view blob,
                      const TimezoneDef* tz, const char* who);

// A wall time of the series' zone (OLE date) on the model's clock.
double SeriesToModel(const TimezoneDef* tz, double wall);

// The message's texts and MIME form into the invite.
void FillDescription(Invite& invite, MAPI::MapiMessage& message, const ConversionContext& context);

// Organizer and attendees from the message's recipients. `responseStatus`
// is the item's own answer (none for a task).
void RecipientsToAttendees(Comp& comp, Platform::Mapi::Message& message, const ConversionContext& context,
                           std::optional<int32_t> responseStatus, const Comp* master, bool isException);

// The default organizer: the target account, or its old address.
Attendee DefaultOrganizer(const ConversionContext& context);

}  // namespace Talvex::Mail::Convert
