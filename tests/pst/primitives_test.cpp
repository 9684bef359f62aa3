// Checksums, ciphers, text conversion and entry ids: the known values of the
// format reference and of the Windows code pages.
#include <gtest/gtest.h>

#include "platform/pst/messaging/entry_id.h"
#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/crypt.h"
#include "platform/text/codepage.h"

namespace Talvex::Pst {
namespace {

using Platform::CodePageToUtf8;
using Platform::IconvNameForCodePage;
using Platform::Utf16LeToUtf8;

TEST(PstCrc, KnownVectorAndChaining) {
    const std::string s = "123456789";
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    // The CRC of the tail, seeded with the CRC of the head, equals the CRC of the whole string, so
    // the CRC can be computed in pieces.
    EXPECT_EQ(PstCrc(p, s.size()), 0x2DFD2D88u);
    EXPECT_EQ(PstCrc(p + 4, 5, PstCrc(p, 4)), 0x2DFD2D88u);
    // Zero bytes with the default seed give 0.
    EXPECT_EQ(PstCrc(p, 0), 0u);
}

TEST(PstSignature, KnownValue) { EXPECT_EQ(PstSignature(0x4200, 0x17F), 0x437F); }

TEST(BlockCipher, PermuteDecodesAKnownHeapHeader) {
    uint8_t b[] = {0xEF, 0x36, 0xFF, 0x93, 0x4C, 0x41, 0x41, 0x41};
    // Decoding and then encoding with the same table must restore the first byte.
    PermuteDecode(b, sizeof b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0x8A, 0x01, 0xEC, 0xBC, 0x20, 0x00, 0x00, 0x00}));
    PermuteEncode(b, sizeof b);
    EXPECT_EQ(b[0], 0xEF);
}

TEST(BlockCipher, CyclicKnownVectorAndInverse) {
    std::vector<uint8_t> b(16);
    for (int i = 0; i < 16; ++i) b[size_t(i)] = uint8_t(i);
    CyclicCrypt(b.data(), b.size(), 0x12345678);
    EXPECT_EQ(b, (std::vector<uint8_t>{0xE4, 0xC6, 0x57, 0x99, 0x49, 0x59, 0x45, 0x36, 0x9A, 0x0B, 0x08, 0x76, 0x35,
                                       0x0F, 0x0C, 0x27}));
    // Running the cipher again with the same key restores the input, so it is its own inverse.
    CyclicCrypt(b.data(), b.size(), 0x12345678);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[size_t(i)], i);
}

struct CodePageCase {
    uint32_t cp;
    std::string bytes, utf8;
};

TEST(CodePages, ConvertToUtf8) {
    const CodePageCase cases[] = {
        {1252, "caf\xE9 \x80", "café €"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {932, "\x93\xFA\x96\x7B", "日本"},
        {932, "\x87\x40", "①"},  // an NEC extension plain Shift-JIS lacks
        {28591, "\xE9", "é"},
        {65001, "\xC3\xA9", "é"},
        {1200, std::string("A\0\x3D\xD8\x00\xDE", 6), "A😀"},
        {1252, "a\x81z", "a\xEF\xBF\xBDz"},  // unmapped byte: U+FFFD, not dropped
        {99999, "\xE9", "é"},                // unknown code page: Windows-1252
        {51932, "\xA1\xC1", "～"},
    };
    // Each case also checks that the converter picks the right table for its code page number.
    for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(c.bytes, c.cp), c.utf8) << "code page " << c.cp;
    EXPECT_EQ(IconvNameForCodePage(10000), "MACINTOSH");
    // A code page with no iconv name maps to an empty string.
    EXPECT_TRUE(IconvNameForCodePage(52936).empty());
}

TEST(CodePages, Utf16LoneSurrogateBecomesReplacement) {
    // A lone high surrogate becomes U+FFFD, and the character after it still decodes.
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xD8x\x00", 4)), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16LeToUtf8(std::string("a\x00\x01", 3)), "a");  // odd byte ignored
    // An ASCII run, then text that needs decoding, then ASCII again.
    EXPECT_EQ(Utf16LeToUtf8(std::string("a\x00"
                                        "b\x00"
                                        "\xE9\x00"
                                        "\x3D\xD8\x00\xDE"
                                        "c\x00"
                                        "\x00\x01",
                                        14)),
              "ab\xC3\xA9\xF0\x9F\x98\x80"
              "c\xC4\x80");
    // U+0080, the first value outside ASCII, takes two bytes in UTF-8.
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x80\x00", 2)), "\xC2\x80");
}

TEST(EntryIds, BuildAndParse) {
    const std::string key("\x1B\x58\xBD\x4D\xF3\xD3\x78\x4F\xAB\x15\xD7\xA8\x87\xF6\xF5\x38", 16);
    std::string id = MakePstEntryId(key, 0x8022);
    // Entry id layout: four zero flag bytes, the 16-byte key, then the nid in four little-endian
    // bytes.
    EXPECT_EQ(id, std::string(4, '\0') + key + std::string("\x22\x80\x00\x00", 4));
    EXPECT_EQ(NidFromPstEntryId(id, key), std::optional<Nid>(0x8022));
    // One byte short of 24 bytes, the id is refused.
    EXPECT_EQ(NidFromPstEntryId(id.substr(0, 23), key), std::nullopt);
    std::string flagged = id;
    flagged[0] = 1;
    // A nonzero flag byte makes the id refused.
    EXPECT_EQ(NidFromPstEntryId(flagged, key), std::nullopt);
}

}  // namespace
}  // namespace Talvex::Pst
