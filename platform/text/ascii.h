// ASCII case and hex digits for the tokens of file formats and protocols
// (header and parameter names, charset names, %XX and \uXXXX escapes): they
// are ASCII by definition, so no locale is consulted and other bytes are
// compared as they are. The one copy every layer uses.
#pragma once

#include <string>
#include <string_view>

namespace Talvex::Platform {

// 0-15 for a hexadecimal digit (either case), else -1.
int HexValue(char32_t c);

// Equal when they differ only in the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// ASCII letters lowered, every other byte kept.
std::string ToLower(std::string_view s);

}  // namespace Talvex::Platform
