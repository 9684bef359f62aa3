/*
 * Tests the Base64, quoted-printable and encoded-word codecs against known vectors, line-length
 * limits and round trips. Random input comes from a seeded mt19937, so each run sees the same
 * bytes. `Lines` splits output on CR LF and fails the test if any line, the last included, lacks
 * one. Decoding checks cover tolerance of whitespace, truncation, bad escapes and unusable encoded
 * words.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/base64.h"
#include "mime/encoded_word.h"
#include "mime/quoted_printable.h"

namespace Talvex::Mime {
namespace {

// The same seed always yields the same bytes, and all 256 byte values can occur.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Empty text gives no lines, which is how an empty Base64 encoding counts as zero lines. Text
// without a final CR LF records a failure and drops the unterminated tail.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find("\r\n", pos);
        EXPECT_NE(eol, std::string::npos) << "every line ends with CR LF";
        if (eol == std::string::npos) break;
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return lines;
}

// Every non-empty encoding ends in CR LF, and one or two leftover input bytes pad with "==" or
// "=".
TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg==\r\n"},
        {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},
        {"foob", "Zm9vYg==\r\n"},
        {"fooba", "Zm9vYmE=\r\n"},
        {"foobar", "Zm9vYmFy\r\n"},
        {"\xff\xfe\xfd", "//79\r\n"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Base64::Encode(in), out) << in;
        EXPECT_EQ(Base64::Decode(out), in);
    }
}

// A 72-character line holds 54 input bytes (72 / 4 × 3). 100 bytes make 34 groups, or 136
// characters, giving lines of 72 and 64.
TEST(Base64, LinesOf72) {
    // 100 bytes: 136 characters, a line of 72 and one of 64.
    const auto lines100 = Lines(Base64::Encode(RandomBytes(100, 1)));
    ASSERT_EQ(lines100.size(), 2u);
    EXPECT_EQ(lines100[0].size(), 72u);
    EXPECT_EQ(lines100[1].size(), 64u);
    // 54 bytes fill one line exactly: no empty line follows.
    const auto lines54 = Lines(Base64::Encode(RandomBytes(54, 2)));
    ASSERT_EQ(lines54.size(), 1u);
    EXPECT_EQ(lines54[0].size(), 72u);
    // Sizes sit around multiples of 54. 108 bytes fill exactly two lines, giving 144 characters
    // plus two CR LFs, or 148 bytes, which `EncodedSize` must predict.
    for (size_t n : {0u, 1u, 53u, 55u, 107u, 108u, 109u, 4096u}) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const std::string enc = Base64::Encode(data);
        EXPECT_EQ(enc.size(), Base64::EncodedSize(n));
        for (const auto& line : Lines(enc)) EXPECT_LE(line.size(), 72u);
        EXPECT_EQ(Base64::Decode(enc), data) << n;
    }
}

// Whitespace and line breaks are skipped. Characters outside the alphabet add no data, so "!!!"
// decodes to nothing.
TEST(Base64, DecodeIgnoresNoiseAndTruncation) {
    EXPECT_EQ(Base64::Decode(" Zm9v\r\nYmFy \t"), "foobar");
    EXPECT_EQ(Base64::Decode("Zm9vYm"), "foob");  // truncated tail keeps the whole bytes
    EXPECT_EQ(Base64::Decode("!!!"), "");
}

// Each byte except CR and LF is checked. Only the listed characters stay literal; everything else,
// tab, '=', '!', '@' and '~' included, becomes "=XX" in uppercase hex.
TEST(QuotedPrintable, CharacterClasses) {
    const std::string literal = " %&'()*+,-./0123456789:;<>?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    for (int c = 0; c < 256; ++c) {
        if (c == '\r' || c == '\n') continue;
        // Followed by "x" so a space is not at a line end.
        const std::string in = std::string(1, static_cast<char>(c)) + "x";
        // Four chars hold "=XX" and the terminating NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, "=%02X", c);
        const std::string expected = (literal.find(static_cast<char>(c)) != std::string::npos ? in.substr(0, 1) : hex);
        EXPECT_EQ(QuotedPrintable::Encode(in), expected + "x") << "byte " << c;
    }
}

// A CR LF pair is a real line end and passes through. A lone CR or LF is data, encoded as =0D or
// =0A, so decoding restores the input exactly.
TEST(QuotedPrintable, LineEndsAndTrailingSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b\r\nc", "a b\r\nc"},  {"a \r\nb", "a=20\r\nb"},   // a space before a line end is encoded
        {"end ", "end=20"},                                    // and at the end of the data
        {"a\tb", "a=09b"},         {"lone\nlf", "lone=0Alf"},  // a lone LF is data, kept exactly
        {"lone\rcr", "lone=0Dcr"}, {"x=y!", "x=3Dy=21"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(QuotedPrintable::Encode(in), out);
        EXPECT_EQ(QuotedPrintable::Decode(out), in);
    }
}

// The inputs cover long literal runs, all-encoded runs (each '!' becomes three characters), an
// encoded byte that cannot fit after 75 literals, and exactly 76 literals.
TEST(QuotedPrintable, SoftBreaksKeepLinesAt76) {
    const std::string inputs[] = {std::string(200, 'a'),
                                  std::string(100, '!'),
                                  std::string(75, 'a') + "!",
                                  std::string(76, 'a'),
                                  std::string(74, 'a') + "\xE9" + "b",
                                  RandomBytes(5000, 7)};
    for (const auto& in : inputs) {
        const std::string enc = QuotedPrintable::Encode(in);
        size_t start = 0;
        // Using `<=` also checks the final segment after the last CR LF, or an empty one when the
        // output ends in CR LF.
        while (start <= enc.size()) {
            size_t eol = enc.find("\r\n", start);
            if (eol == std::string::npos) eol = enc.size();
            EXPECT_LE(eol - start, 76u) << enc.substr(start, eol - start);
            start = eol + 2;
        }
        EXPECT_EQ(QuotedPrintable::Decode(enc), in);
    }
    // Exactly 76 literal characters fit on one line; the 77th forces a break
    // after 75 and the soft break "=".
    EXPECT_EQ(QuotedPrintable::Encode(std::string(76, 'a')), std::string(76, 'a'));
    // The first line holds 75 'a' plus "=", exactly 76 characters, and the remaining two 'a'
    // follow the break.
    EXPECT_EQ(QuotedPrintable::Encode(std::string(77, 'a')), std::string(75, 'a') + "=\r\naa");
}

// Random text dense in spaces, line ends and bytes to encode: no output line
// passes 76 characters or ends in a blank, and decoding gives the input back.
TEST(QuotedPrintable, RandomTextRoundTrip) {
    std::mt19937 rng(3);
    // The pieces mix blanks, tabs, real and lone line ends, '=' and a high byte, so the encoder
    // meets blanks right before breaks.
    const char* pieces[] = {"a", "bcdefgh", " ", "  ", "\r\n", "\xE9", "=", "\t", "\n", "\r", "xyz. "};
    for (int round = 0; round < 200; ++round) {
        std::string in;
        const size_t count = rng() % 400;
        for (size_t k = 0; k < count; ++k) in += pieces[rng() % std::size(pieces)];
        const std::string enc = QuotedPrintable::Encode(in);
        size_t start = 0;
        // Each line is checked, including the last one without CR LF. No stray CR or LF may
        // remain, since lone ones must have been encoded.
        for (;;) {
            size_t eol = enc.find("\r\n", start);
            const std::string line = enc.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
            EXPECT_LE(line.size(), 76u) << line;
            EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            if (eol == std::string::npos) break;
            start = eol + 2;
        }
        ASSERT_EQ(QuotedPrintable::Decode(enc), in) << round;
    }
}

TEST(QuotedPrintable, DecodeIsLenient) {
    // A soft break followed by a bare LF is accepted as well.
    EXPECT_EQ(QuotedPrintable::Decode("a=\r\nb=\nc"), "abc");
    // An escape with non-hex digits is kept literally, and a trailing "=" is dropped like a soft
    // break.
    EXPECT_EQ(QuotedPrintable::Decode("bad=ZZ="), "bad=ZZ");
    // Blanks before a line end are dropped as transport padding, while an encoded =20 survives as
    // a space.
    EXPECT_EQ(QuotedPrintable::Decode("trail   \r\nx=20\r\n"), "trail\r\nx \r\n");
}

// Q encoding writes a space as '_' and encodes '?', '=' and '_' themselves as =3F, =3D and =5F.
// The charset is written as it was given.
TEST(EncodedWord, QEncodingOfUtf8Subject) {
    EncodedWord w;
    w.SetCharset("utf-8");
    w.SetEncodingType('q');
    w.SetDecodedText(
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln? a=b_c");
    EXPECT_EQ(w.Assemble(), "=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln=3F_a=3Db=5Fc?=");
}

// 40 groups of 6 bytes make 240 bytes, too long for one word, so the output splits into words
// joined by single spaces. Both 'q' and an uppercase 'B' encoding type are used.
TEST(EncodedWord, LongTextSplitsIntoWordsOf75AtCharacterBoundaries) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\xC3\xA4\xE2\x82\xAC ";  // ä€ (2 + 3 bytes)
    for (char enc : {'q', 'B'}) {
        const std::string out = EncodedWord("utf-8", enc, text).Assemble();
        size_t words = 0;
        for (size_t start = 0; start < out.size();) {
            size_t sp = out.find(' ', start);
            if (sp == std::string::npos) sp = out.size();
            const std::string word = out.substr(start, sp - start);
            EXPECT_LE(word.size(), EncodedWord::kMaxWordLength) << word;
            EncodedWord parsed;
            ASSERT_TRUE(parsed.Parse(word)) << word;
            // Each word holds whole characters: it is valid UTF-8 on its own.
            const std::string& d = parsed.DecodedText();
            // A first byte of the form 10xxxxxx would be a continuation byte, meaning the word
            // began mid-character.
            EXPECT_FALSE(!d.empty() && (static_cast<unsigned char>(d[0]) & 0xC0) == 0x80) << word;
            ++words;
            start = sp + 1;
        }
        EXPECT_GT(words, 3u);
        // Decoding drops the spaces between adjacent encoded words, so the pieces join back into
        // the original text.
        EXPECT_EQ(EncodedWord::DecodeText(out), text);
    }
}

// Charset names match regardless of case, and a "*en" suffix after the charset is ignored. A word
// with an unknown charset, an unknown encoding letter or no closing "?=" stays as written. Space
// between two encoded words is dropped, while space next to plain text is kept.
TEST(EncodedWord, DecodeText) {
    const std::pair<const char*, const char*> cases[] = {
        {"=?utf-8?q?Gr=C3=BC=C3=9Fe?= =?UTF-8?B?IEvDtmxu?=",
         "Gr\xC3\xBC\xC3\x9F"
         "e K\xC3\xB6ln"},
        {"Hello =?iso-8859-1?q?J=F6rg?= there", "Hello J\xC3\xB6rg there"},
        {"=?utf-16le?b?SABpAA==?=", "Hi"},
        {"=?UTF-16BE?B?AEgAaQ==?=", "Hi"},
        {"=?utf-7?q?Hi_+AOQ-?=", "Hi \xC3\xA4"},
        {"=?US-ASCII?Q?plain?=", "plain"},
        {"=?utf-8*en?q?lang?=", "lang"},
        {"=?unknown-charset?q?abc?= x", "=?unknown-charset?q?abc?= x"},
        {"=?utf-8?x?bad?=", "=?utf-8?x?bad?="},
        {"=?utf-8?q?open", "=?utf-8?q?open"},
        {"plain text", "plain text"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EncodedWord::DecodeText(in), out) << in;
}

}  // namespace
}  // namespace Talvex::Mime
