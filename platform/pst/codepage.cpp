/*
 * Converts text stored in a Windows code page to UTF-8. The code page number is mapped to an iconv
 * name through the table, and an unknown number is treated as CP1252. Pure-ASCII input in an
 * ASCII-compatible page is returned as it is, and UTF-16LE is decoded by hand. Everything else
 * goes through an iconv converter cached per thread, which is reset before each use, and each byte
 * it rejects becomes U+FFFD.
 */
#include "platform/pst/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <map>

namespace Talvex::Pst {
namespace {

struct CodePageName {
    uint32_t cp;
    const char* name;
};

// glibc does not accept most Windows numbers as names ("CP28591"), so every
// code page goes through this table.
const CodePageName kCodePages[] = {
    {437, "CP437"},       {850, "CP850"},         {852, "CP852"},       {866, "CP866"},
    {874, "CP874"},       {932, "CP932"},         {936, "CP936"},       {949, "CP949"},
    {950, "CP950"},       {1200, "UTF-16LE"},     {1201, "UTF-16BE"},   {1250, "CP1250"},
    {1251, "CP1251"},     {1252, "CP1252"},       {1253, "CP1253"},     {1254, "CP1254"},
    {1255, "CP1255"},     {1256, "CP1256"},       {1257, "CP1257"},     {1258, "CP1258"},
    {10000, "MACINTOSH"}, {20127, "ASCII"},       {20866, "KOI8-R"},    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP-3"}, {50222, "ISO-2022-JP-3"}, {50225, "ISO-2022-KR"},
    {51932, "EUC-JP-MS"}, {51936, "EUC-CN"},      {51949, "EUC-KR"},    {54936, "GB18030"},
    {65000, "UTF-7"},     {65001, "UTF-8"},
};

// Code pages in which bytes below 0x80 are plain ASCII.
bool AsciiCompatible(uint32_t cp) {
    // In UTF-16 a byte below 0x80 is half of a code unit, and UTF-7 and the ISO-2022 pages
    // (50220-50229) use such bytes for shifts and escapes, so they may not stand for themselves.
    return !(cp == 1200 || cp == 1201 || cp == 65000 || (cp >= 50220 && cp <= 50229));
}

// Encodes one code point, for example 0xE9 as 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One converter per code page and thread, opened on first use and closed
// when the thread ends.
struct Converters {
    std::map<std::string, iconv_t> open;
    ~Converters() {
        for (auto& [name, cd] : open)
            if (cd != iconv_t(-1)) iconv_close(cd);
    }
};

iconv_t Converter(const char* name) {
    thread_local Converters converters;
    // A failed iconv_open is cached as iconv_t(-1) too, so it is not retried on every call; the
    // destructor skips those entries.
    auto it = converters.open.find(name);
    if (it != converters.open.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", name);
    converters.open.emplace(name, cd);
    return cd;
}

}  // namespace

const char* IconvNameForCodePage(uint32_t codePage) {
    // A linear scan; the first matching entry wins.
    for (const auto& e : kCodePages)
        if (e.cp == codePage) return e.name;
    return nullptr;
}

std::string Utf16LeToUtf8(std::string_view b) {
    std::string out;
    out.reserve(b.size() / 2);
    // The unit count rounds down, so an odd trailing byte is dropped.
    size_t n = b.size() / 2;
    auto unit = [&](size_t i) { return uint32_t(uint8_t(b[2 * i])) | (uint32_t(uint8_t(b[2 * i + 1])) << 8); };
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = unit(i);
        // A high surrogate followed by a low one forms one code point: 0xD83D 0xDE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage) {
    const char* name = IconvNameForCodePage(codePage);
    if (!name) {
        codePage = 1252;
        name = "CP1252";
    }
    // Fast path: bytes that are all below 0x80 are already UTF-8 in these pages.
    if (AsciiCompatible(codePage)) {
        bool ascii = true;
        for (char c : bytes) ascii = ascii && uint8_t(c) < 0x80;
        if (ascii) return std::string(bytes);
    }
    // Only 1200 is decoded by hand; 1201 goes through iconv.
    if (codePage == 1200) return Utf16LeToUtf8(bytes);
    iconv_t cd = Converter(name);
    std::string out;
    if (cd == iconv_t(-1)) {
        // Without a converter, ASCII bytes are kept and every other byte becomes U+FFFD.
        for (char c : bytes) AppendUtf8(out, uint8_t(c) < 0x80 ? uint8_t(c) : 0xFFFD);
        return out;
    }
    // The converter is shared by every call on this thread, so any shift state left from earlier
    // input is cleared first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[1024];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, size_t(o - buf));
        if (r == size_t(-1)) {
            // E2BIG only means the 1024-byte buffer filled; what fits was appended above, and the
            // loop continues where iconv stopped.
            if (errno == E2BIG) continue;
            // An unmappable or incomplete sequence: mark it and go on.
            AppendUtf8(out, 0xFFFD);
            // One byte is skipped per failure, so an incomplete sequence at the end yields one
            // U+FFFD per remaining byte.
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* o = buf;
    size_t oLeft = sizeof buf;
    // A final call with no input lets a stateful converter write out what it still holds.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, size_t(o - buf));
    return out;
}

}  // namespace Talvex::Pst
