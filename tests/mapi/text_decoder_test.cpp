// Text decoded piece by piece (as a stream reads it) equals the text of the
// whole value converted at once, wherever the pieces split a character.
#include <gtest/gtest.h>

#include "platform/mapi/text_decoder.h"
#include "platform/text/codepage.h"

namespace Talvex::Platform::Mapi {
namespace {

// Converts UTF-8 test text into the given code page to build an input; a failed conversion fails
// the test and names the code page, but whatever `out` holds is still returned.
std::string Encoded(std::string_view utf8, uint32_t codePage) {
    std::string out;
    EXPECT_TRUE(Utf8ToCodePage(utf8, codePage, out)) << codePage;
    return out;
}

// How the whole value is converted when it is read with its object.
std::string Whole(std::string bytes, uint32_t codePage) {
    // Code page 1200 is read as UTF-16LE. Trailing NULs are stripped after conversion, not before:
    // "y" encodes as 79 00, so stripping zero bytes first would cut that character's high byte.
    if (codePage == 1200) {
        std::string text = Utf16LeToUtf8(bytes);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return CodePageToUtf8(bytes, codePage);
}

// Feeds consecutive slices of `pieceSize` bytes, and `substr` clamps the last slice: 10 bytes in
// pieces of 3 go in as 3, 3, 3, 1. `Finish` then emits whatever the decoder still holds, such as a
// cut lead byte or an odd trailing byte.
std::string InPieces(const std::string& bytes, uint32_t codePage, size_t pieceSize) {
    TextDecoder decoder(codePage);
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += pieceSize)
        decoder.Feed(std::string_view(bytes).substr(at, pieceSize), out);
    decoder.Finish(out);
    return out;
}

struct Case {
    const char* name;
    uint32_t codePage;
    std::string bytes;
};

std::vector<Case> Cases() {
    const std::string text = "Grüße aus 東京, ça va? 日本語のテキスト";
    // The inner two-byte NUL between x and y must survive, while the six trailing zero bytes are
    // stripped. The lone high surrogates and the final odd byte must decode in pieces exactly as
    // they do whole.
    return {
        {"utf16_with_surrogate_pairs", 1200, Encoded("a\xF0\x9F\x98\x80 b \xF0\x9F\x8E\x89 " + text, 1200)},
        {"utf16_trailing_nuls_and_inner_nul", 1200,
         Encoded("x", 1200) + std::string("\0\0", 2) + Encoded("y", 1200) + std::string(6, '\0')},
        {"utf16_lone_high_surrogate_and_odd_byte", 1200,
         Encoded("ab", 1200) + "\x3D\xD8" + Encoded("c", 1200) + "\x3D\xD8" + "Z"},
        {"cp932_double_byte", 932, Encoded(text, 932)},
        {"cp932_truncated_lead_byte", 932, Encoded(text, 932) + "\x82"},
        {"cp1252", 1252, Encoded("Grüße, café", 1252) + std::string(3, '\0')},
        {"utf8_with_invalid_byte", 65001, "caf\xC3\xA9 \xFF ok \xE6\x9D\xB1"},
        {"gb18030_four_byte", 54936, Encoded("中文 \xF0\x9F\x98\x80 €", 54936)},
        {"iso2022jp_shift_state", 50220, Encoded(text, 50220)},
        {"unknown_code_page_as_1252", 4242, "na\xEFve"},
    };
}

class TextDecoderPieces : public testing::TestWithParam<Case> {};

TEST_P(TextDecoderPieces, EqualWholeValueConversion) {
    const Case& c = GetParam();
    const std::string expected = Whole(c.bytes, c.codePage);
    // A non-empty expectation keeps a conversion that yields nothing from passing vacuously.
    ASSERT_FALSE(expected.empty());
    // Sizes 1 to 7 cut multi-byte sequences at every offset. 4096 exceeds every input, so a single
    // `Feed` gets the whole value.
    for (size_t piece : {1, 2, 3, 5, 7, 4096})
        EXPECT_EQ(InPieces(c.bytes, c.codePage, piece), expected) << "pieces of " << piece;
}

// Each instance is named after its case, so a failure reports which encoding broke.
INSTANTIATE_TEST_SUITE_P(Texts, TextDecoderPieces, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Talvex::Platform::Mapi
