// The text/calendar part a meeting request or response carries beside its
// text, so that the mail client of the target account can show and answer
// it: an iCalendar object (RFC 5545) with the method the message's class
// names and one event made from the request's appointment values.
#pragma once

#include <optional>

#include "calendar/convert/conversion.h"
#include "store/message_to_mime.h"

namespace Talvex::Mail {

// None for a class that is no meeting message, or an item without a start.
std::optional<MAPI::CalendarPart> MakeCalendarPart(MAPI::MapiMessage& message, const ConversionContext& context);

}  // namespace Talvex::Mail
