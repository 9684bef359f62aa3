#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace Talvex::Platform {
namespace {

TEST(Ascii, HexDigitsOfEitherCaseAndNothingElse) {
    const struct {
        char32_t c;
        int value;
    } cases[] = {{U'0', 0},
                 {U'9', 9},
                 {U'a', 10},
                 {U'F', 15},
                 {U'g', -1},
                 {U'/', -1},
                 {U':', -1},
                 // a byte of UTF-8 arrives as a negative char
                 {static_cast<char32_t>(static_cast<char>(0xC3)), -1},
                 {U'\uFF21', -1}};
    for (const auto& c : cases) EXPECT_EQ(HexValue(c.c), c.value) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(HexValue(u'b'), 11);
}

TEST(Ascii, CaseIsFoldedForAsciiLettersOnly) {
    EXPECT_TRUE(EqualsNoCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(EqualsNoCase("utf-8", "utf-8 "));
    EXPECT_FALSE(EqualsNoCase(std::string_view("a\0b", 3), "a"));
    // Bytes beyond ASCII compare as they are: Ä and ä stay different.
    EXPECT_FALSE(EqualsNoCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_EQ(ToLower("IPM.Note \xC3\x84"), "ipm.note \xC3\x84");
}

}  // namespace
}  // namespace Talvex::Platform
