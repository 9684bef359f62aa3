#include "platform/text/utf16.h"

#include <gtest/gtest.h>

#include "platform/text/codepage.h"

namespace Talvex::Platform {
namespace {

struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

constexpr char16_t R = 0xFFFD;

const Case kValid[] = {
    {"empty", "", u""},
    {"ASCII", "Inbox", u"Inbox"},
    {"two-byte", "Gr\xC3\xBCn", u"Gr\u00FCn"},
    {"three-byte", "\xE4\xB8\xAD\xE2\x82\xAC", u"\u4E2D\u20AC"},
    {"last BMP code point", "\xEF\xBF\xBF", u"\uFFFF"},
    {"surrogate pair", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
    {"last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

// Each byte that does not begin a well-formed sequence is one U+FFFD, and
// decoding resumes at the next byte.
const Case kInvalid[] = {
    {"lone continuation byte", "a\x80z", {u'a', R, u'z'}},
    {"truncated at the end", "a\xE4\xB8", {u'a', R, R}},
    {"truncated before ASCII", "\xE4\xB8z", {R, R, u'z'}},
    {"truncated before a valid sequence", "\xF0\x9F\x98\xC3\xA9", {R, R, R, u'\u00E9'}},
    {"overlong NUL", "\xC0\x80", {R, R}},
    {"overlong slash", "\xE0\x80\xAF", {R, R, R}},
    {"overlong four-byte", "\xF0\x82\x82\xAC", {R, R, R, R}},
    {"encoded high surrogate", "\xED\xA0\x80", {R, R, R}},
    {"encoded low surrogate", "x\xED\xBF\xBFy", {u'x', R, R, R, u'y'}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
    {"lead byte F5", "\xF5\x80\x80\x80", {R, R, R, R}},
    {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
    {"bytes FE FF", "\xFE\xFF", {R, R}},
};

std::string LittleEndian(const std::u16string& units) {
    std::string out;
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

TEST(Utf16, ConvertsWellFormedText) {
    for (const auto& c : kValid) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(Utf8ToUtf16Le(c.utf8), LittleEndian(c.utf16)) << c.what;
        EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(c.utf8)), c.utf8) << c.what;
    }
}

TEST(Utf16, ReplacesEachBadByte) {
    for (const auto& c : kInvalid) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(Utf8ToUtf16Le(c.utf8), LittleEndian(c.utf16)) << c.what;
    }
}

TEST(Utf16, LittleEndianByteOrder) {
    EXPECT_EQ(Utf8ToUtf16Le("A\xE2\x82\xAC\xF0\x9F\x98\x80"), std::string("A\0\xAC\x20\x3D\xD8\x00\xDE", 8));
}

// glibc's converter is an independent decoder: on well-formed text both give
// the same bytes, so the entry IDs once built through iconv keep their bytes.
TEST(Utf16, AgreesWithIconvOnWellFormedText) {
    for (const auto& c : kValid) {
        std::string viaIconv;
        ASSERT_TRUE(Utf8ToCodePage(c.utf8, 1200, viaIconv)) << c.what;
        EXPECT_EQ(Utf8ToUtf16Le(c.utf8), viaIconv) << c.what;
    }
}

// Units that make no character become U+FFFD each; a last odd byte is no unit.
TEST(Utf16, LittleEndianToUtf8OfIllFormedUnits) {
    const struct {
        const char* what;
        std::string le;
        std::string utf8;
    } cases[] = {
        {"lone high surrogate at the end", std::string("a\0\x3D\xD8", 4), "a\xEF\xBF\xBD"},
        {"lone low surrogate",
         std::string("\x00\xDE"
                     "b\0",
                     4),
         "\xEF\xBF\xBD"
         "b"},
        {"high surrogate before a letter",
         std::string("\x3D\xD8"
                     "c\0",
                     4),
         "\xEF\xBF\xBD"
         "c"},
        {"odd last byte", std::string("d\0e", 3), "d"},
        {"ASCII run, then two- and three-byte characters", std::string("a\0b\0\xE9\0\xAC\x20", 8),
         "ab\xC3\xA9\xE2\x82\xAC"},
        {"a pair after ASCII", std::string("z\0\x3D\xD8\x00\xDE", 6), "z\xF0\x9F\x98\x80"},
        {"NUL units kept", std::string("\0\0x\0", 4), std::string("\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16LeToUtf8(c.le), c.utf8) << c.what;
}

// The one encoder every layer uses: the longest sequence at U+10FFFF, and a
// value past it, which no UTF-8 sequence holds, as "?" instead of bytes no
// reader accepts. UTF-16 units decode the same as the UTF-16LE bytes do.
TEST(Utf8Encoding, CodePointsUpToTheLastAndNoneBeyond) {
    std::string out;
    for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0010FFFF'}) AppendUtf8(out, c);
    AppendUtf8(out, 0x110000);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF?");
    const std::u16string units =
        u"a\U0001F600\xD800"
        u"b";
    EXPECT_EQ(Utf16ToUtf8(units), Utf16LeToUtf8(Utf8ToUtf16Le("a\xF0\x9F\x98\x80")) + "\xEF\xBF\xBD" + "b");
}

}  // namespace
}  // namespace Talvex::Platform
