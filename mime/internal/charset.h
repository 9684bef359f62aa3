#pragma once
#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace Talvex::Mime {

// Converts text in the named charset to UTF-8 (iconv). Returns false and
// leaves out untouched when the charset is unknown or the bytes do not
// convert, so the caller can keep the original bytes instead of losing them.
[[nodiscard]] bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string& out);

using Platform::EqualsNoCase;
using Platform::HexValue;
using Platform::ToLower;
bool IsAscii(std::string_view s);

}  // namespace Talvex::Mime
