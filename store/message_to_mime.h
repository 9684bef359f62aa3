// A mail item as one RFC 822/MIME document: header fields from the item's
// properties, the text parts, the attachments (embedded messages
// recursively) and the multipart structure.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mime/mimepp.h"
#include "store/mapi_message.h"
#include "store/store.h"

namespace Talvex::MAPI {

// A text/calendar alternative (an iCalendar text and its METHOD, such as
// "REQUEST" or "REPLY"), as mail clients expect beside the text of a meeting
// request or response.
struct CalendarPart {
    std::string method;
    std::string text;
};

// What a caller adds to the item's own content.
struct MimeExtras {
    std::optional<CalendarPart> calendar;
};

// Fills `out` and assembles it. Throws HRException when the message's
// attachment table cannot be read; a failing attachment is left out.
void ToMimeMessage(MapiMessage& message, Session& session, Mime::Message& out);
void ToMimeMessage(MapiMessage& message, Session& session, Mime::Message& out, const MimeExtras& extras);

// The assembled document: the bytes to upload.
std::string ToMimeText(MapiMessage& message, Session& session);
std::string ToMimeText(MapiMessage& message, Session& session, const MimeExtras& extras);

// One attachment as a body part; null when it yields none (no method, OLE,
// by reference, ...). Throws on a failed property read.
std::unique_ptr<Mime::BodyPart> AttachPartFromIAttach(Session& session, PM::Attach& attachment,
                                                      const std::string& charset, uint32_t codePage);

// A mailbox for a display name and an address ("local@domain" or bare).
std::unique_ptr<Mime::Mailbox> MakeMailbox(const std::string& displayName, const std::string& address);

// A header text: one RFC 2047 Q word in utf-8 when it holds control or
// non-ASCII bytes, else the text as it is.
std::string EncodeHeaderText(const std::string& text);

}  // namespace Talvex::MAPI
