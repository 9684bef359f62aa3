/*
 * Checks Format, a printf-style formatter that returns std::string. It first compares output
 * against expected text for flags, widths, precision and several length modifiers. It then checks
 * how Format degrades when the arguments don't match the format string: a mismatched conversion
 * prints "<?>", a missing argument prints "<missing>", and the rest of the string still renders.
 */
#include "core/format.h"

#include <gtest/gtest.h>

using Talvex::Format;

TEST(Format, ConversionsRenderLikePrintf) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {Format("Connection to %s:%d failed.", std::string("mail.example.com"), 443),
         "Connection to mail.example.com:443 failed."},
        {Format("fid(%03d)", 7), "fid(007)"},
        {Format("[%3d]", 5), "[  5]"},
        {Format("%6d|%-4d|", 42, 7), "    42|7   |"},
        {Format("%x %X %lx", 255, 255u, -1), "ff FF ffffffff"},
        {Format("%hs and %S and %ws", "a", "b", "c"), "a and b and c"},
        {Format("%ld %lu %I64d", 5L, 6UL, int64_t{-7}), "5 6 -7"},
        {Format("%.2f%%", 12.345), "12.35%"},
        {Format("%c%c", 'o', 'k'), "ok"},
        {Format("%0x", 0x80004005u), "80004005"},
        {Format("%.3s", "abcdef"), "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WrongOrMissingArgumentsShowPlaceholders) {
    // What a bad translation could do: swap, drop or add conversions.
    EXPECT_EQ(Format("%d of %s", "x", 3), "<?> of <?>");
    EXPECT_EQ(Format("%s %s %s", "only"), "only <missing> <missing>");
    EXPECT_EQ(Format("%n%s", 1, "a"), "<?>a");
    EXPECT_EQ(Format("trailing %"), "trailing %");
    // A huge width is not honoured in full: the result is capped at 4096 characters.
    EXPECT_EQ(Format("%99999999d", 1).size(), 4096u);
    EXPECT_EQ(Format("%*d", "w", 5), "<?>");
}
