// The members of a distribution list, from both places a PST keeps them:
// the one-off entries (name, type and address of every member as the list
// was saved) and the member entry IDs, which may point at a contact of the
// same file (its e-mail address is taken from the contact itself), at a
// directory user, or be one-off entries again. A member with an SMTP address
// goes into the list; every other one is reported, none is dropped unseen.
#pragma once

#include <string>

#include "platform/mapi/interfaces.h"
#include "store/store.h"

namespace Talvex::MAPI {

// "Name <address>": the display name, quoted when it holds a character that
// would split or end the member list ("," ";" "<" ">" "\""); the address in
// angle brackets when there is one.
std::string MemberText(const std::string& displayName, const std::string& address);

// Reads the members of `oneOffs` (PidLidDistributionListOneOffMembers) and
// `memberIds` (PidLidDistributionListMembers), either of which may be an
// error value, in list order. Members with an address containing "@" are
// appended to `dlist` ("," between them); the others to `unresolved`
// (", " between them), by their text or, when nothing could be read, as
// "unreadable member N". 8-bit one-off entries are in `codePage`.
void ReadListMembers(Session& session, const PM::PropValue& oneOffs, const PM::PropValue& memberIds, uint32_t codePage,
                     std::string& dlist, std::string& unresolved);

}  // namespace Talvex::MAPI
