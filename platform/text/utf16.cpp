/*
 * Converts text between UTF-8, UTF-16 code units and UTF-16LE bytes. Utf8ToUtf16 is the only UTF-8
 * decoder: it walks the input with DecodeOne, and Utf8ToUtf16Le serialises its result low byte
 * first. The way back pairs surrogates itself. Utf16LeToUtf8 writes into a presized buffer, while
 * Utf16ToUtf8 appends one code point at a time through AppendUtf8. Every bad sequence or unpaired
 * surrogate becomes U+FFFD rather than stopping the conversion.
 */
#include "platform/text/utf16.h"

#include <cstdint>

#include "platform/text/codepage.h"

namespace Talvex::Platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and moves past it; a byte that does not
// begin a well-formed sequence yields U+FFFD and only that byte is skipped.
char32_t DecodeOne(std::string_view s, size_t& pos) {
    // The cast keeps bytes of 0x80 and above positive, so the mask tests below see 0x80..0xFF and
    // not negative chars.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // The lead byte fixes how many continuation bytes follow and the smallest code point that
    // length may carry. For example, E2 82 AC takes this second branch with cp = 2 and decodes to
    // 0x20AC.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // The last continuation byte would be at pos + extra, so it must lie before the end. A
    // sequence cut off by the end of the text yields U+FFFD for its lead byte alone.
    if (pos + extra >= s.size()) {
        ++pos;
        return kReplacement;
    }
    // Each continuation byte must be 10xxxxxx and adds six bits. On a mismatch only the lead byte
    // is consumed, so the offending byte is decoded again as the start of the next code point.
    for (size_t i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Rejects overlong forms, values beyond U+10FFFF and encoded surrogates. C0 80, for example,
    // builds cp 0, which is below 0x80, so it gives U+FFFD; the following 80 then gives a second
    // one.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // One unit per input byte is an upper bound: each multi-byte sequence yields at most two units
    // for two to four bytes.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = DecodeOne(text, pos);
        // Code points above the BMP become a surrogate pair. U+1F600 gives 0xF600 after the
        // subtraction, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Little-endian order: the low byte of each unit goes first.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view b) {
    // Integer division drops an odd trailing byte.
    const size_t n = b.size() / 2;
    auto unit = [&](size_t i) { return uint32_t(uint8_t(b[2 * i])) | (uint32_t(uint8_t(b[2 * i + 1])) << 8); };
    // At most three bytes per unit (a pair of two units makes four), written
    // in place: names and addresses of every item come through here.
    // Bodies are mostly ASCII: that run is sized exactly.
    size_t i = 0;
    while (i < n && b[2 * i + 1] == 0 && uint8_t(b[2 * i]) < 0x80) ++i;
    // Three bytes per unit covers the worst case, since a pair takes two units for four bytes. The
    // leading ASCII run found above costs one byte per unit.
    std::string out(i + (n - i) * 3, '\0');
    char* o = out.data();
    // That ASCII run is the low byte of each unit copied straight across.
    for (size_t k = 0; k < i; ++k) *o++ = b[2 * k];
    for (; i < n; ++i) {
        uint32_t c = unit(i);
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        // A high surrogate followed by a low one combines. D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, and the low unit is consumed here.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    // Trims the buffer to the bytes actually written.
    out.resize(static_cast<size_t>(o - out.data()));
    // Returns the unused worst-case reserve only when it exceeds 4 KiB, so small strings avoid a
    // reallocation.
    if (out.capacity() - out.size() > 4096) out.shrink_to_fit();
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += '?';
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        // The same pairing rule as Utf16LeToUtf8, applied to units that are already assembled.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace Talvex::Platform
