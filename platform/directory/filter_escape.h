// Escaping of values placed inside LDAP search filters (RFC 4515), so that a
// value read from a file can never add, remove or widen a filter condition.
#pragma once

#include <string>
#include <string_view>

namespace Talvex::Directory {

// "*", "(", ")", "\" and NUL become "\2a", "\28", "\29", "\5c", "\00"; every
// other byte stays as it is.
std::string EscapeFilterValue(std::string_view value);

}  // namespace Talvex::Directory
