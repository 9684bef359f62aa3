#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {

namespace {

void Unit(std::string& out, uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

}  // namespace

std::string Utf16le(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<uint8_t>(utf8[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = len > 0 && i + len <= utf8.size();
        for (size_t k = 1; valid && k < len; ++k) {
            auto c = static_cast<uint8_t>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            Unit(out, 0xFFFD);
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            Unit(out, 0xD800 | (cp >> 10));
            Unit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            Unit(out, cp);
        }
    }
    return out;
}

std::string Cp1252(const std::string& utf16le) {
    static const uint16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                       0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    std::string out;
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        auto u = static_cast<uint16_t>(static_cast<uint8_t>(utf16le[i]) | static_cast<uint8_t>(utf16le[i + 1]) << 8);
        char c = '?';
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) c = static_cast<char>(u);
        for (int k = 0; k < 32 && c == '?' && u != '?'; ++k)
            if (kHigh[k] != 0 && kHigh[k] == u) c = static_cast<char>(0x80 + k);
        if (u >= 0xDC00 && u < 0xE000) continue;  // second half of a pair already gave '?'
        out.push_back(c);
    }
    return out;
}

}  // namespace Talvex::PstGen
