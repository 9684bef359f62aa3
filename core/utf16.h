// Conversions between the UTF-16 text of Windows-born data and the UTF-8 text
// used everywhere inside the program.
#pragma once

#include <string>
#include <string_view>

namespace Talvex {

// Appends one code point as UTF-8; a value beyond U+10FFFF appends "?".
void AppendUtf8(std::string& out, char32_t codePoint);

// Converts UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The longest prefix of `utf8` that fits in `limit` UTF-16 units, never
// ending inside a character.
std::string CutToUtf16Units(std::string_view utf8, size_t limit);

}  // namespace Talvex
