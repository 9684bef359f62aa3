// Which attachments belong inside the HTML body. A picture that the HTML
// shows ("<img src=cid:...>") travels as an inline part of a
// multipart/related together with the HTML, so that mail clients draw it in
// the text and do not list it as an attachment. Only a part the HTML really
// references goes there: a Content-ID alone, or the attachment flags alone,
// could hide a file the user needs behind a body that never shows it.
#pragma once

#include <set>
#include <string>

#include "mime/entity.h"

namespace Talvex::MAPI {

// The Content-IDs an HTML text refers to by "cid:" URLs (RFC 2392: the
// %-escapes decoded), lower-cased.
std::set<std::string> CidReferences(const std::string& html);

// True when the part's Content-ID (without its angle brackets) is among
// `references`.
bool IsReferencedPart(Mime::Entity& part, const std::set<std::string>& references);

}  // namespace Talvex::MAPI
