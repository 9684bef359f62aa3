/*
 * Tests compressed RTF handling. They decompress two fixed examples to known text, check Crc32
 * against a fixed vector, and check that damage to the header, CRC or data gives distinct error
 * statuses. They also check that wrapped uncompressed content comes back out, and that
 * CompressLzfu output decompresses to its input and shrinks repetitive input.
 */
#include "platform/rtf/compressed_rtf.h"

#include <gtest/gtest.h>

#include <random>

namespace Talvex::Platform::Rtf {
namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

const std::string kExample1 =
    Bytes({0x2D, 0x00, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x4C, 0x5A, 0x46, 0x75, 0xF1, 0xC5, 0xC7, 0xA7, 0x03,
           0x00, 0x0A, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0A, 0xF3, 0x20, 0x68, 0x65,
           0x6C, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xB0, 0x6C, 0x64, 0x7D, 0x0A, 0x80, 0x0F, 0xA0});
const std::string kExample2 =
    Bytes({0x1A, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x4C, 0x5A, 0x46, 0x75, 0xE2, 0xD4, 0x4B,
           0x51, 0x41, 0x00, 0x04, 0x20, 0x57, 0x58, 0x59, 0x5A, 0x0D, 0x6E, 0x7D, 0x01, 0x0E, 0xB0});

TEST(CompressedRtf, ReferenceExamplesDecompressExactly) {
    std::string out;
    EXPECT_EQ(Decompress(kExample1, out), RtfStatus::Ok);
    EXPECT_EQ(out, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
    EXPECT_EQ(Decompress(kExample2, out), RtfStatus::Ok);
    EXPECT_EQ(out, "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}");
}

TEST(CompressedRtf, CrcTestVector) { EXPECT_EQ(Crc32("123456789"), 0x2DFD2D88u); }

TEST(CompressedRtf, DamagedInputIsAnError) {
    struct Case {
        const char* name;
        std::string data;
        RtfStatus expected;
    };
    std::string badCrc = kExample1;
    // Byte 12 lies in the CRC field, so flipping one bit there gives BadCrc.
    badCrc[12] ^= 0x01;
    std::string badData = kExample1;
    // Damage to the compressed data is also reported as BadCrc, so the checksum covers the data
    // bytes too.
    badData[30] ^= 0x40;
    std::string badType = kExample1;
    badType[8] = 'X';
    // Cutting to 40 bytes ends the data before the header's sizes are met, which gives TooShort.
    std::string cut = kExample1.substr(0, 40);
    std::string shortRaw = kExample1;
    shortRaw[4] = 0x60;  // claims more output than the tokens give
    const Case cases[] = {
        {"crc field", badCrc, RtfStatus::BadCrc},
        {"data byte", badData, RtfStatus::BadCrc},
        {"type", badType, RtfStatus::UnknownType},
        {"truncated", cut, RtfStatus::TooShort},
        {"header only", kExample1.substr(0, 10), RtfStatus::TooShort},
        {"raw size", shortRaw, RtfStatus::Corrupt},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Decompress(c.data, out), c.expected) << c.name;
    }
}

// Wrapped content is copied straight through, and a raw size larger than the data is accepted
// here, unlike the Corrupt case for compressed data above.
TEST(CompressedRtf, MelaCopiesDataAndToleratesOversizedRawSize) {
    std::string wrapped = WrapUncompressed("{\\rtf1 plain}");
    std::string out;
    ASSERT_EQ(Decompress(wrapped, out), RtfStatus::Ok);
    EXPECT_EQ(out, "{\\rtf1 plain}");
    // Real files set RAWSIZE = COMPSIZE, 12 bytes too large.
    wrapped[4] = static_cast<char>(wrapped[0]);
    ASSERT_EQ(Decompress(wrapped, out), RtfStatus::Ok);
    EXPECT_EQ(out, "{\\rtf1 plain}");
}

TEST(CompressedRtf, LzfuRoundTrip) {
    std::mt19937 rng(7);
    std::string random;
    // Random text from only eight characters, braces, backslashes and line breaks included, covers
    // short, irregular matches.
    for (int i = 0; i < 9000; ++i) random.push_back(static_cast<char>("ab{}\\ \r\n"[rng() % 8]));
    const char* words[] = {"\\par ", "meeting ", "agenda ", "{\\b bold}", "\\'e9t\\'e9 ", "budget ", "\r\n"};
    std::string document = "{\\rtf1\\ansi ";
    while (document.size() < 200000) document += words[rng() % 7];
    const std::string inputs[] = {
        "",
        "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
        "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}",
        std::string(5000, 'x'),  // long runs overlap the write position, wrap the dictionary
        random,
        document,
    };
    for (const auto& in : inputs) {
        std::string compressed = CompressLzfu(in);
        std::string out;
        ASSERT_EQ(Decompress(compressed, out), RtfStatus::Ok) << in.size();
        EXPECT_EQ(out, in);
    }
    // 5000 identical bytes must shrink below 1000, which shows that long runs are encoded as
    // back-references.
    EXPECT_LT(CompressLzfu(std::string(5000, 'x')).size(), 1000u);
    // The repeated words must compress to less than half their size.
    EXPECT_LT(CompressLzfu(document).size(), document.size() / 2);
}

}  // namespace
}  // namespace Talvex::Platform::Rtf
