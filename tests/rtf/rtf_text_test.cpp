/*
 * Tests RtfToText and DetectNativeBody from the outside. Table-driven hand-written documents pin
 * the plain text each RTF feature yields, with paragraph and line breaks written as CRLF. Two
 * tests cover documents generated from plain text and from HTML. A seeded random test mutates a
 * document and a stream from CompressLzfu, requires the converted text to stay UTF-8, and requires
 * any stream that still decompresses to have the seed's length.
 */
#include "platform/rtf/rtf_text.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/rtf/compressed_rtf.h"

namespace Talvex::Platform::Rtf {
namespace {

TEST(RtfText, HandWrittenDocuments) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        {"cp1252 with tables skipped",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
         "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
         "{\\info{\\title Secret title}{\\author Someone}}"
         "\\pard\\f0 Caf\\'e9 cr\\'e8me\\par Line\\line two\\tab end\\par}",
         "Caf\u00e9 cr\u00e8me\r\nLine\r\ntwo\tend\r\n"},
        {"cp1251 document", "{\\rtf1\\ansi\\ansicpg1251\\pard \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0!\\par}",
         "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!\r\n"},
        {"cp1251 from the font charset",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\froman Times;}{\\f1\\fcharset204 Arial Cyr;}}"
         "\\pard\\f0 caf\\'e9 {\\f1 \\'e4\\'e0}\\par}",
         "caf\u00e9 \u0434\u0430\r\n"},
        {"unicode escapes with fallbacks",
         "{\\rtf1\\ansi\\uc1 \\u20320?\\u22909? {\\uc2 \\u-3913\\'3f\\'3f}\\u8364\\'80 ok\\par}",
         "\u4f60\u597d \uf0b7\u20ac ok\r\n"},
        {"surrogate pair", "{\\rtf1\\uc1\\u-10179?\\u-8704?}", "\U0001F600"},
        {"nested and ignorable destinations",
         "{\\rtf1 A{\\*\\generator Writer{\\b bold inside}}B{\\*\\unknown{x}{y}}C"
         "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}D}",
         "ABClinkD"},
        {"a picture", "{\\rtf1 before{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a}after}", "beforeafter"},
        {"binary data inside a picture", "{\\rtf1 x{\\pict\\bin4 }{}\\}y}", "xy"},
        {"escaped characters", "{\\rtf1 a\\{b\\}c\\\\d\\~e}", "a{b}c\\d\u00a0e"},
        {"line breaks in the source are not text", "{\\rtf1 one\r\ntwo\\\r\nthree}", "onetwo\r\nthree"},
        {"unbalanced braces do not crash", "}}{\\rtf1 {{x", "x"},
        {"nothing after the document", std::string("{\\rtf1 end}\0\0 trailing", 16), "end"},
    };
    // In the later cases, \fldinst is skipped while \fldrslt gives the link text. After \bin4 and
    // its space, the four bytes close brace, open brace, close brace, backslash are raw data, so
    // the next brace closes the picture. A backslash before CRLF is a paragraph break, while a
    // bare CRLF is nothing. The last input is 16 bytes: the 11-byte document, two NULs and three
    // ignored bytes.
    for (const auto& c : cases) EXPECT_EQ(RtfToText(c.rtf), c.text) << c.name;
}

// With \fromtext, the \*\htmltag destination and the group between \htmlrtf and \htmlrtf0 are both
// dropped, leaving only the two paragraphs.
TEST(RtfText, FromTextDropsRtfOnlyParts) {
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0 Courier;}}"
        "\\pard\\plain\\f0 Hello\\par {\\*\\htmltag <br>}\\htmlrtf {\\b decoration}\\htmlrtf0 World\\par}";
    EXPECT_EQ(RtfToText(rtf), "Hello\r\nWorld\r\n");
}

// In a \fromhtml1 document the tags are skipped, yet the trailing CRLF shows that the \par inside
// the \htmlrtf span still ends the line.
TEST(RtfText, FromHtmlKeepsRenderingAndSkipsTags) {
    std::string rtf =
        "{\\rtf1\\ansi\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
        "{\\*\\htmltag64 <p>}\\htmlrtf \\pard\\htmlrtf0 Hi there{\\*\\htmltag72 </p>}\\htmlrtf \\par\\htmlrtf0}";
    EXPECT_EQ(RtfToText(rtf), "Hi there\r\n");
}

// Only a header control word marks a generated body. A doubled backslash makes fromhtml literal
// text, a \fromhtml1 after \pard and \par lies in the body, and empty input falls back to Rtf.
TEST(RtfText, NativeBodyFromHeader) {
    struct Case {
        std::string rtf;
        NativeBody body;
    };
    const Case cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl}}", NativeBody::Html},
        {"{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl}}", NativeBody::PlainText},
        {"{\\rtf1\\ansi\\deff0\\pard plain RTF}", NativeBody::Rtf},
        {"{\\rtf1\\pard text \\\\fromhtml in the body}", NativeBody::Rtf},
        {"{\\rtf1\\pard x\\par \\fromhtml1}", NativeBody::Rtf},
        {"", NativeBody::Rtf},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectNativeBody(c.rtf), c.body) << c.rtf;
}

}  // namespace
}  // namespace Talvex::Platform::Rtf

namespace Talvex::Platform::Rtf {
namespace {

// Splits s by bit pattern alone. The lead byte gives the length (0xxxxxxx is 1, 110xxxxx is 2,
// 1110xxxx is 3, 11110xxx is 4, anything else fails), each following byte must be 10xxxxxx, and a
// sequence running past the end fails. For 0xC3 0xA9, 0xC3 >> 5 is 6, so n is 2.
bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Mutated documents and compressed streams: never a crash, the text is
// always UTF-8, and a stream that decompresses has exactly its stated size.
TEST(RtfRobustness, MutatedInputs) {
    std::mt19937 rng(2024);
    const std::string seed =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f1\\fcharset204 A;}}{\\*\\htmltag <p>}\\uc2\\u1071\\'3f\\'3f"
        "\\f1\\'cf\\'f0{\\pict\\bin3 abc}\\par\\tab x\\'e9}";
    const std::string compressed = CompressLzfu(seed);
    for (int round = 0; round < 3000; ++round) {
        std::string doc = seed, data = compressed;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            doc[rng() % doc.size()] = static_cast<char>(rng());
            data[16 + rng() % (data.size() - 16)] = static_cast<char>(rng());
        }
        EXPECT_TRUE(ValidUtf8(RtfToText(doc)));
        DetectNativeBody(doc);
        // Bytes 12 to 15 are set to the CRC32 of everything from byte 16 on, lowest byte first, so
        // the stored checksum matches the mutated payload.
        data.replace(12, 4, std::string(4, '\0'));
        uint32_t crc = Crc32(std::string_view(data).substr(16));
        for (int k = 0; k < 4; ++k) data[12 + k] = static_cast<char>((crc >> (8 * k)) & 0xFF);
        std::string out;
        if (Decompress(data, out) == RtfStatus::Ok) {
            EXPECT_EQ(out.size(), seed.size());
        }
        // Conversion runs on out whether or not decompression succeeded, so partial or empty
        // output is converted too.
        EXPECT_TRUE(ValidUtf8(RtfToText(out)));
    }
}

}  // namespace
}  // namespace Talvex::Platform::Rtf
