/*
 * Converts text for the PST writer. UTF-8 becomes UTF-16LE through the platform routine. UTF-16LE
 * becomes Windows-1252 through direct range checks, plus a table for the bytes 0x80..0x9F.
 */
#include "tools/pstgen/pst_writer.h"

#include "platform/text/utf16.h"

namespace Talvex::PstGen {

std::string Utf16le(const std::string& utf8) { return Platform::Utf8ToUtf16Le(utf8); }

std::string Cp1252(const std::string& utf16le) {
    // kHigh[k] is the code unit for byte 0x80 + k, so U+20AC maps to 0x80; a zero marks a byte
    // with no character.
    static const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        auto u = static_cast<uint16_t>(static_cast<uint8_t>(utf16le[i]) | static_cast<uint8_t>(utf16le[i + 1]) << 8);
        char c = '?';
        // U+0000..007F and U+00A0..00FF are the same in Windows-1252. The table is searched only
        // while c is still '?' and the unit is not '?' itself.
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) c = static_cast<char>(u);
        for (int k = 0; k < 32 && c == '?' && u != '?'; ++k)
            if (kHigh[k] != 0 && kHigh[k] == u) c = static_cast<char>(0x80 + k);
        // The pair's first half has already emitted '?'. A trailing odd byte is ignored because of
        // the loop bound.
        if (u >= 0xDC00 && u < 0xE000) continue;  // second half of a pair already gave '?'
        out.push_back(c);
    }
    return out;
}

}  // namespace Talvex::PstGen
