/*
 * ASCII-only helpers for protocol tokens: the value of a hex digit and case folding that changes
 * only A-Z, so UTF-8 and other bytes pass through unchanged.
 */
#include "platform/text/ascii.h"

namespace Talvex::Platform {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

// Any value outside 0-9, a-f and A-F, including every non-ASCII code point, gives -1.
int HexValue(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return -1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string ToLower(std::string_view s) {
    std::string lowered(s);
    for (char& c : lowered) c = LowerAscii(c);
    return lowered;
}

}  // namespace Talvex::Platform
