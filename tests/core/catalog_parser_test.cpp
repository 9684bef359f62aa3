/*
 * Pins down the rules of ParseCatalog, which reads properties-style message catalogs, by feeding
 * it source text and comparing the entry map it returns. A table of single-byte cases covers
 * blanks, comments, escapes, line joins, separators, duplicates and the end of text, each named
 * for the rule it shows. Separate tests cover text starting with a UTF-16 little-endian byte order
 * mark, an odd trailing byte and an embedded zero byte.
 */
#include "core/internal/catalog_parser.h"

#include <gtest/gtest.h>

namespace Talvex {
namespace {

// One table row. `want` is compared with the whole returned map, so any extra or missing entry
// fails.
struct ParseCase {
    const char* name;
    std::string source;
    CatalogEntries want;
};

// Lets gtest print a failing case by its name rather than by the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CatalogParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CatalogParse, GivesTheseEntries) { EXPECT_EQ(ParseCatalog(GetParam().source), GetParam().want); }

// The lambda turns each case name into the gtest parameter name, so names must stay distinct and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, CatalogParse,
    ::testing::Values(
        ParseCase{"BlanksInKeyDroppedLeadingValueBlanksSkippedTrailingKept",
                  "  KEY A  =   some text  \n",
                  {{"KEYA", "some text  "}}},
        ParseCase{"HashOnlyAtLineStartIsAComment", "#X=commented\nK=a # b\n #Y=1\n", {{"K", "a # b"}, {"#Y", "1"}}},
        ParseCase{"EscapedSpaceAtEndSurvives", "K=Overall Progress:\\u0020\n", {{"K", "Overall Progress: "}}},
        ParseCase{"EscapedSpaceAtStartSurvives", "K=\\u0020x\n", {{"K", " x"}}},
        ParseCase{"BackslashLineFeedAndCarriageReturn", "K=a\\\\b\\nc\\rd\n", {{"K", "a\\b\nc\rd"}}},
        ParseCase{
            "UnknownEscapesKeepTheBackslash", "K=say \\\"hi\\\" \\tab \\q\n", {{"K", "say \\\"hi\\\" \\tab \\q"}}},
        ParseCase{"BackslashCrLfJoinsLines", "K=one \\\r\n two\r\nL=2\r\n", {{"K", "one  two"}, {"L", "2"}}},
        ParseCase{"BackslashCrJoinsLines", "K=one\\\rtwo\rL=2\r", {{"K", "onetwo"}, {"L", "2"}}},
        ParseCase{"BackslashLfDoesNotJoin", "K=one\\\nL=2\n", {{"K", "one\\"}, {"L", "2"}}},
        ParseCase{"EveryLineBreakKind", "A=1\rB=2\r\nC=3\nD=4\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
        ParseCase{"EqualsSignsAreSeparators", "K=a=b\nK2==c\n", {{"K", "ab"}, {"K2", "c"}}},
        ParseCase{"EmptyKeysStoreNothing", "\n   \n=orphan\n  = x\n", {}},
        ParseCase{"EmptyValueIsStored", "K=\nL\n", {{"K", ""}, {"L", ""}}},
        ParseCase{"LaterPairReplacesEarlier", "K=first\nK=second\n", {{"K", "second"}}},
        ParseCase{"FinalLineWithoutLineBreakIsKept", "K=1\nL=last", {{"K", "1"}, {"L", "last"}}},
        ParseCase{"EscapesInKeys", "A\\u0042=1\n", {{"AB", "1"}}},
        ParseCase{"UnicodeEscapesBothCases", "K=\\u00e9\\U00C9\\u65e5\n", {{"K", "\xC3\xA9\xC3\x89\xE6\x97\xA5"}}},
        ParseCase{"SurrogatePairFromTwoEscapes", "K=\\uD83D\\uDE00\n", {{"K", "\xF0\x9F\x98\x80"}}},
        ParseCase{"LoneSurrogateBecomesReplacement", "K=\\uD83Dx\n", {{"K", "\xEF\xBF\xBDx"}}},
        ParseCase{"ShortUnicodeEscapeStaysText", "K=\\u12g4\\u\n", {{"K", "\\u12g4\\u"}}},
        ParseCase{"EscapeAtEndOfText", "K=x\\", {{"K", "x\\"}}},
        // A raw 8-bit byte is sign-extended: 0xE9 is U+FFE9, not Latin-1 e-acute.
        ParseCase{"EightBitBytesAreSignExtended", "K=caf\xE9\n", {{"K", "caf\xEF\xBF\xA9"}}},
        ParseCase{"EmptyText", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds UTF-16LE input: the FF FE byte order mark, then each code unit low byte first, so u"K"
// becomes FF FE 4B 00.
std::string Utf16Le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

TEST(CatalogParseUtf16, ByteOrderMarkSelectsUtf16WithoutUnicodeEscapes) {
    CatalogEntries got = ParseCatalog(Utf16Le(u"  K E Y = caf\u00e9 \\u0041\\n\r\n# no=1\nJA=\u65e5\u672c\n"));
    CatalogEntries want = {{"KEY", "caf\xC3\xA9 \\u0041\n"}, {"JA", "\xE6\x97\xA5\xE6\x9C\xAC"}};
    EXPECT_EQ(got, want);
}

TEST(CatalogParseUtf16, OddTrailingByteIsIgnored) {
    EXPECT_EQ(ParseCatalog(Utf16Le(u"K=v\n") + "\x41"), (CatalogEntries{{"K", "v"}}));
}

TEST(CatalogParse, EmbeddedZeroEndsTheText) {
    // The string is built with an explicit length of 12, so the zero byte and "C=3\n" really are
    // in it. Parsing stops at the zero, and "B=2" is kept like a final line without a line break.
    EXPECT_EQ(ParseCatalog(std::string("A=1\nB=2\0C=3\n", 12)), (CatalogEntries{{"A", "1"}, {"B", "2"}}));
}

}  // namespace
}  // namespace Talvex
