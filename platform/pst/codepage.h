// Windows code page numbers -> glibc iconv names, and conversion of 8-bit
// text to UTF-8. Kept in platform/pst for now because ANSI PST strings are
// its first user; any layer may include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Talvex::Pst {

// iconv name for a Windows code page, or nullptr when glibc has no converter.
const char* IconvNameForCodePage(uint32_t codePage);

// Converts `bytes` in `codePage` to UTF-8. Bytes the converter cannot map
// become U+FFFD, so no text is dropped silently. An unknown code page is
// treated as Windows-1252.
std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage);

// Converts UTF-16LE bytes (odd trailing byte ignored) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

}  // namespace Talvex::Pst
