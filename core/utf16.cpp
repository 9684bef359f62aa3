/*
 * Truncates UTF-8 text to a budget of UTF-16 units, counting each four-byte sequence as two units
 * and cutting only at a character's lead byte.
 */
#include "core/utf16.h"

namespace Talvex {

std::string CutToUtf16Units(std::string_view utf8, size_t limit) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        units += b >= 0xF0 ? 2 : 1;
        if (units > limit) return std::string(utf8.substr(0, i));
    }
    return std::string(utf8);
}

}  // namespace Talvex
