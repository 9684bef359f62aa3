#pragma once
#include <string>
#include <string_view>

namespace Talvex::Mime {

// Converts text in the named charset to UTF-8 (iconv). Returns false and
// leaves out untouched when the charset is unknown or the bytes do not
// convert, so the caller can keep the original bytes instead of losing them.
[[nodiscard]] bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string& out);

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLower(std::string_view s);
bool IsAscii(std::string_view s);
// 0-15 for a hexadecimal digit, else -1.
int HexValue(char c);

}  // namespace Talvex::Mime
