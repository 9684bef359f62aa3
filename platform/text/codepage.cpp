#include "platform/text/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Talvex::Platform {

namespace {

struct CodePageName {
    uint32_t codePage;
    const char* iconvName;
};

// glibc does not accept the Windows numeric names for most of these, so every
// code page goes through this table.
constexpr CodePageName kCodePages[] = {
    {437, "CP437"},         {850, "CP850"},           {852, "CP852"},           {866, "CP866"},
    {874, "CP874"},         {932, "CP932"},           {936, "CP936"},           {949, "CP949"},
    {950, "CP950"},         {1200, "UTF-16LE"},       {1201, "UTF-16BE"},       {1250, "CP1250"},
    {1251, "CP1251"},       {1252, "CP1252"},         {1253, "CP1253"},         {1254, "CP1254"},
    {1255, "CP1255"},       {1256, "CP1256"},         {1257, "CP1257"},         {1258, "CP1258"},
    {10000, "MACINTOSH"},   {20127, "ASCII"},         {20866, "KOI8-R"},        {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},    {28593, "ISO-8859-3"},    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},    {28597, "ISO-8859-7"},    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},   {28605, "ISO-8859-15"},   {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP-3"}, {50222, "ISO-2022-JP-3"}, {50225, "ISO-2022-KR"},
    {51932, "EUC-JP-MS"},   {51936, "EUC-CN"},        {51949, "EUC-KR"},        {54936, "GB18030"},
    {65000, "UTF-7"},       {65001, "UTF-8"},
};

// Code pages in which bytes below 0x80 are plain ASCII.
bool AsciiCompatible(uint32_t cp) { return !(cp == 1200 || cp == 1201 || cp == 65000 || (cp >= 50220 && cp <= 50229)); }

size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The Unicode encodings, which hold every code point.
bool HoldsAllOfUnicode(uint32_t cp) { return cp == 1200 || cp == 1201 || cp == 54936 || cp == 65000 || cp == 65001; }

// U+E0000..U+E007F (UTF-8 F3 A0 80 80 .. F3 A0 81 BF) at `i`.
bool IsTagCharacter(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    return i + 3 < s.size() && byte(0) == 0xF3 && byte(1) == 0xA0 && (byte(2) & 0xFE) == 0x80 &&
           (byte(3) & 0xC0) == 0x80;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts everything; an unconvertible or truncated input unit is
    // replaced by `replacement` (in the target encoding) and skipped. A unit is
    // `skipUnit` bytes, or one UTF-8 sequence when `skipUnit` is 0.
    void Convert(std::string_view in, std::string_view replacement, size_t skipUnit, std::string& out) {
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buf[1024];
        while (srcLeft > 0) {
            char* dst = buf;
            size_t dstLeft = sizeof(buf);
            size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, dst - buf);
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (incomplete sequence at the end): one unit lost,
            // visibly replaced. A stateful target (ISO-2022-JP) first shifts
            // back to ASCII, or the replacement and the text after it would be
            // read as double-byte characters.
            Flush(out);
            out.append(replacement);
            size_t unit = skipUnit ? skipUnit : Utf8SequenceLength(static_cast<unsigned char>(*src));
            size_t skip = std::min(unit, srcLeft);
            src += skip;
            srcLeft -= skip;
        }
        Flush(out);
    }

private:
    // Writes the sequence that returns to the initial shift state, and resets.
    void Flush(std::string& out) {
        char buf[16];
        char* dst = buf;
        size_t dstLeft = sizeof(buf);
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buf, dst - buf);
    }

    iconv_t cd_;
};

}  // namespace

std::string_view IconvNameForCodePage(uint32_t codePage) {
    for (const auto& cp : kCodePages) {
        if (cp.codePage == codePage) return cp.iconvName;
    }
    return {};
}

bool CodePageToUtf8(std::string_view bytes, uint32_t codePage, std::string& out) {
    out.clear();
    std::string_view name = IconvNameForCodePage(codePage);
    bool known = !name.empty();
    if (!known) codePage = 1252;
    // Most stored text is ASCII; it needs no converter.
    if (AsciiCompatible(codePage)) {
        bool ascii = true;
        for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            out.assign(bytes);
            return known;
        }
    }
    if (codePage == 1200) {
        out = Utf16LeToUtf8(bytes);
        return known;
    }
    Iconv cv("UTF-8", known ? std::string(name).c_str() : "CP1252");
    if (!cv.ok()) return false;
    size_t unit = codePage == 1201 ? 2 : 1;
    cv.Convert(bytes, "\xEF\xBF\xBD", unit, out);
    return known;
}

std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage) {
    std::string out;
    CodePageToUtf8(bytes, codePage, out);
    return out;
}

bool Utf8ToCodePage(std::string_view text, uint32_t codePage, std::string& out) {
    out.clear();
    std::string_view name = IconvNameForCodePage(codePage);
    if (name.empty()) return false;
    Iconv cv(std::string(name).c_str(), "UTF-8");
    if (!cv.ok()) return false;
    const std::string question = codePage == 1200   ? std::string("?\0", 2)
                                 : codePage == 1201 ? std::string("\0?", 2)
                                                    : std::string(1, '?');
    // glibc's converters skip tag characters without reporting them (language
    // tags may be ignored, as Unicode once advised); a code page that cannot
    // hold them shows each as '?', like any other character it lacks.
    size_t start = 0;
    const bool keepsTags = HoldsAllOfUnicode(codePage);
    for (size_t i = 0; i < text.size() && !keepsTags; ++i) {
        if (!IsTagCharacter(text, i)) continue;
        cv.Convert(text.substr(start, i - start), question, 0, out);
        out += question;
        i += 3;
        start = i + 1;
    }
    cv.Convert(text.substr(start), question, 0, out);
    return true;
}

uint32_t CodePageForRtfCharset(int charset) {
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
    }
}

}  // namespace Talvex::Platform
