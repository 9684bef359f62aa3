// A contact or distribution list of the store as the server's contact
// record: the plain contact properties, the named ones of the address
// property set, the file-as rule, e-mail 1 to 3, the birthday, the notes and
// a list's members. Beside the mail conversion, as it reads the same items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/contact_record.h"
#include "store/mapi_message.h"
#include "store/store.h"

namespace Talvex::MAPI {

// Reads `message` (a contact or a distribution list). The text of list
// members that cannot go into "dlist" is appended to `unresolvedMembersOut`
// (", " between them). Throws HRException when a value the item holds cannot
// be read, so that the item is reported and looked at again by the next run
// instead of being recorded as done with that value missing.
ContactRecord ToContact(MapiMessage& message, Session& session, std::string& unresolvedMembersOut);

// The "fileAs" text: for a distribution list always rule 8; otherwise by the
// file-under id (14870 -> 3, 32791 -> 1, 32792 -> 6, 32793 -> 4, 32823 -> 2,
// 0xFFFFFFFF -> 8, any other or none -> no file-as). Rule 8 carries the
// file-under text, or NO_NAME when there is none.
std::optional<std::string> FileAsText(bool distributionList, std::optional<uint32_t> fileUnderId,
                                      const std::optional<std::string>& fileUnder);

// The "notes" text of a plain body: control characters other than CR and LF
// become spaces; none when nothing but blanks and line breaks is left.
std::optional<std::string> NotesText(std::string body);

}  // namespace Talvex::MAPI
