// UTF-8 to UTF-16 for the names and text values a .msg file stores.
#pragma once

#include <string>
#include <string_view>

namespace Talvex::Platform::Msg {

// Malformed UTF-8 sequences become U+FFFD, so no text is dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);

// The same text as UTF-16LE bytes, without a terminating NUL.
std::string Utf8ToUtf16Le(std::string_view text);

}  // namespace Talvex::Platform::Msg
