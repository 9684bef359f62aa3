/*
 * Tests conversion between code pages and UTF-8 through CodePageToUtf8 and Utf8ToCodePage. It
 * covers round trips, visible replacement of unmappable characters, failure on an unknown code
 * page, and one '?' for each character a code page cannot hold.
 */
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

namespace Talvex::Platform {
namespace {

TEST(CodePage, ConvertsBothWays) {
    struct Case {
        uint32_t cp;
        std::string bytes;
        std::string utf8;
    };
    // Each case must convert exactly both ways. For example, 1252 maps 0x80 to the euro sign and
    // 0xE9 to é.
    const Case cases[] = {
        {1252, "caf\xE9 \x80", "caf\u00e9 \u20ac"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {932, "\x93\xFA\x96\x7B", "\u65e5\u672c"},
        {20127, "plain", "plain"},
        {65001, "\xC3\xA9", "\u00e9"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(CodePageToUtf8(c.bytes, c.cp, out)) << c.cp;
        EXPECT_EQ(out, c.utf8) << c.cp;
        ASSERT_TRUE(Utf8ToCodePage(c.utf8, c.cp, out)) << c.cp;
        EXPECT_EQ(out, c.bytes) << c.cp;
    }
}

TEST(CodePage, UnmappableIsVisibleNotDropped) {
    std::string out;
    // The undefined byte becomes U+FFFD rather than vanishing, so a reader sees where text was
    // lost.
    ASSERT_TRUE(CodePageToUtf8("a\x81z", 1252, out));  // 0x81 is undefined in glibc's CP1252
    EXPECT_EQ(out, "a\uFFFDz");
    ASSERT_TRUE(Utf8ToCodePage("a\u041fz\u00e9", 1252, out));
    // Cyrillic Pe has no 1252 byte and becomes '?', while é keeps its single byte 0xE9.
    EXPECT_EQ(out, "a?z\xE9");
    // For an unknown code page the call fails and leaves out holding the input bytes.
    EXPECT_FALSE(CodePageToUtf8("x", 4242, out));
    EXPECT_EQ(out, "x");
}

// A character the code page cannot hold is one '?', whatever kind it is; a
// code page that holds it keeps it.
TEST(CodePage, EveryUnmappableCharacterBecomesOneQuestionMark) {
    struct Case {
        const char* what;
        uint32_t cp;
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {"tag character", 1252, "a\U000E0041z", "a?z"},
        {"first and last tag", 1252, "\U000E0000\U000E007F", "??"},
        {"just past the tags", 1252, "\U000E0080", "?"},
        {"flag with tag sequence", 1252, "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!",
         "???????"
         "!"},
        {"emoji", 1252, "a\U0001F600z", "a?z"},
        {"CJK", 1252, "a\u4E2Dz", "a?z"},
        {"tag in Shift-JIS", 932, "\u65E5\U000E0041\u672C", "\x93\xFA?\x96\x7B"},
        {"CJK in Shift-JIS", 932, "\u65E5\u672C", "\x93\xFA\x96\x7B"},
        {"CJK in GBK", 936, "\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},
        {"tag in UTF-16LE", 1200, "\U000E0041", "\x40\xDB\x41\xDC"},
        {"tag in UTF-8", 65001, "\U000E0041", "\U000E0041"},
        // ISO-2022-JP returns to ASCII before the '?', or it and the text
        // after it would be read as JIS X 0208.
        {"euro in ISO-2022-JP", 50220, "\u65E5\u20ACab", "\x1B$BF|\x1B(B?ab"},
        {"tag in ISO-2022-JP", 50220, "\u65E5\U000E0041ab", "\x1B$BF|\x1B(B?ab"},
    };
    for (const auto& c : cases) {
        std::string out;
        // Conversion reports success even when characters were replaced.
        ASSERT_TRUE(Utf8ToCodePage(c.utf8, c.cp, out)) << c.what;
        EXPECT_EQ(out, c.bytes) << c.what;
    }
}

}  // namespace
}  // namespace Talvex::Platform
