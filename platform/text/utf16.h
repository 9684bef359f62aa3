// UTF-8 and UTF-16: PST and .msg files store text as UTF-16LE, the program
// holds it as UTF-8. Every writer of UTF-16 goes through the one decoder here,
// so the same name gives the same bytes in an entry ID, a .msg stream, a PST
// written by pstgen and the progress log's digest.
#pragma once

#include <string>
#include <string_view>

namespace Talvex::Platform {

// Every byte that does not begin a well-formed UTF-8 sequence (a lone
// continuation byte, a truncated or overlong sequence, an encoded surrogate, a
// code point above U+10FFFF) becomes one U+FFFD, and decoding goes on with the
// next byte: bad input shows, and the text after it is kept.
std::u16string Utf8ToUtf16(std::string_view text);

// The same text as UTF-16LE bytes, without a terminating NUL.
std::string Utf8ToUtf16Le(std::string_view text);

// UTF-16LE bytes (an odd trailing byte ignored) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Appends one code point as UTF-8; a value beyond U+10FFFF, which no UTF-8
// sequence can hold, appends "?".
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace Talvex::Platform
