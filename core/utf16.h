// Conversions between the UTF-16 text of Windows-born data and the UTF-8 text
// used everywhere inside the program.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/utf16.h"

namespace Talvex {

// The conversions themselves are the text layer's.
using Platform::AppendUtf8;
using Platform::Utf16ToUtf8;

// The longest prefix of `utf8` that fits in `limit` UTF-16 units, never
// ending inside a character.
std::string CutToUtf16Units(std::string_view utf8, size_t limit);

}  // namespace Talvex
