// GetGUID: a new random identifier as the server's calendar code expects one
// made on the client: the GUID's usual 36-character text in lower case, each
// "-" turned into "_", with "_zaduva" appended.
#pragma once

#include <string>

namespace Talvex {

// Empty (logged) when no random bytes could be had.
std::string GetGUID();

}  // namespace Talvex
