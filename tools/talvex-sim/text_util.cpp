/*
 * Decodes UTF-8 one code point at a time, using U+FFFD for broken sequences, and re-encodes it.
 * FoldCase lowers each code point with towlower_l in a C.UTF-8 locale that is made once. The name
 * rule and the integer and split helpers work on the same text.
 */
#include "tools/talvex-sim/text_util.h"

#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>

namespace Talvex::Sim {
namespace {

// Decodes one code point; invalid sequences yield U+FFFD and advance by one.
char32_t Next(const std::string& s, size_t& i) {
    const unsigned char c = s[i];
    // The lead byte picks the count of continuation bytes: 0xC3 has top bits 110, so extra is 1,
    // while a stray continuation byte gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the lead's payload bits. For "é" (C3 A9) that is 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) {
            // Advancing only one byte lets the next byte be read again as a possible lead.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

locale_t Utf8Locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

}  // namespace

std::string FoldCase(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) Append(out, static_cast<char32_t>(towlower_l(Next(utf8, i), Utf8Locale())));
    return out;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) { return FoldCase(a) == FoldCase(b); }

bool IsValidItemName(const std::string& utf8) {
    size_t count = 0;
    bool blank = true;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = Next(utf8, i);
        ++count;
        // Counts code points, not bytes, so 128 two-byte letters still pass.
        if (cp < 0x20 || cp == 0x7F || cp == ':' || cp == '/' || cp == '"') return false;
        if (cp != ' ') blank = false;
    }
    return !blank && count <= 128;
}

std::optional<int64_t> ParseInt(const std::string& text) {
    // Twenty characters fit the longest int64 text, "-9223372036854775808".
    if (text.empty() || text.size() > 20) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches out-of-range values and end catches trailing text; the first-character test
    // refuses leading blanks and '+', which strtoll would accept.
    if (errno != 0 || *end != '\0' || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
    return v;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(separator, start);
        // Always yields at least one piece: "" gives one empty string, and "a//b" gives a, an
        // empty string, and b.
        out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return out;
}

}  // namespace Talvex::Sim
