// Windows code pages to and from UTF-8 through glibc iconv: the one table of
// Windows code page numbers and their iconv names that every layer uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/utf16.h"  // the readers of UTF-16LE text get Utf16LeToUtf8 and AppendUtf8 here

namespace Talvex::Platform {

// The iconv name for a Windows code page number, or an empty view when the
// code page has no glibc converter.
std::string_view IconvNameForCodePage(uint32_t codePage);

// Bytes in `codePage` to UTF-8. Bytes the converter cannot map become U+FFFD,
// so no text is dropped silently; false when the code page is unknown (the
// bytes are then taken as Windows-1252).
bool CodePageToUtf8(std::string_view bytes, uint32_t codePage, std::string& out);
// The same, for callers that treat an unknown code page as Windows-1252.
std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage);

// UTF-8 to `codePage`; characters the code page lacks become '?', as the
// Windows conversion does with its default character.
bool Utf8ToCodePage(std::string_view text, uint32_t codePage, std::string& out);

// The code page an RTF \fcharset number stands for (0 when there is none,
// e.g. the symbol charset).
uint32_t CodePageForRtfCharset(int charset);

}  // namespace Talvex::Platform
