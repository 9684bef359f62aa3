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
    ASSERT_TRUE(CodePageToUtf8("a\x81z", 1252, out));  // 0x81 is undefined in glibc's CP1252
    EXPECT_EQ(out, "a\uFFFDz");
    ASSERT_TRUE(Utf8ToCodePage("a\u041fz\u00e9", 1252, out));
    EXPECT_EQ(out, "a?z\xE9");
    EXPECT_FALSE(CodePageToUtf8("x", 4242, out));
    EXPECT_EQ(out, "x");
}

}  // namespace
}  // namespace Talvex::Platform
