// Attachments of a calendar item are not sent inside the request: they are
// taken out of the invite's MIME message, uploaded, and referred to by upload
// id. This is the taking out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calendar/calendar_item.h"

namespace Talvex::Mail {

// "type/subtype" of the entity in lower case; "text/plain" when it has no
// Content-Type (the MIME default).
std::string ContentTypeOf(const Mime::Entity& entity);

// For a multipart/mixed invite message, every body part whose disposition is
// "attachment" becomes a record (its content decoded from base64 or
// quoted-printable, else taken as it is; named by its filename parameter or
// "attachment-<index>") appended to the invite's list. Returns the new
// records. A content that cannot be written to a scratch stream ends the
// extraction for this invite.
std::vector<std::shared_ptr<CalendarAttachment>> ExtractAttachments(Invite& invite);
// The same for the default invite, every exception and every cancellation.
std::vector<std::shared_ptr<CalendarAttachment>> ExtractAttachments(CalendarItem& item);

}  // namespace Talvex::Mail
