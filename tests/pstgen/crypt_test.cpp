// The format's byte-level primitives against known values.
#include <gtest/gtest.h>

#include "tools/pstgen/crypt.h"

namespace Talvex::PstGen {
namespace {

TEST(CryptTest, CrcMatchesTheFormatsTestVector) {
    EXPECT_EQ(Crc32("123456789", 9), 0x2DFD2D88u);
    EXPECT_EQ(Crc32("", 0), 0u);
    // Continuing a CRC over a split input gives the CRC of the whole.
    EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0x2DFD2D88u);
}

TEST(CryptTest, SignatureFoldsOffsetAndBid) { EXPECT_EQ(Signature(0x4200, 0x17F), 0x437F); }

TEST(CryptTest, CiphersMatchKnownBytes) {
    std::string permuted("\x8A\x01\xEC\xBC\x20\x00\x00\x00", 8);
    Encrypt(Crypt::Permute, permuted, 4);
    EXPECT_EQ(permuted, std::string("\xEF\x36\xFF\x93\x4C\x41\x41\x41", 8));

    std::string cyclic;
    for (int i = 0; i < 16; ++i) cyclic.push_back(static_cast<char>(i));
    Encrypt(Crypt::Cyclic, cyclic, 0x12345678);
    EXPECT_EQ(cyclic, std::string("\xE4\xC6\x57\x99\x49\x59\x45\x36\x9A\x0B\x08\x76\x35\x0F\x0C\x27", 16));
    // The cyclic cipher is its own inverse.
    Encrypt(Crypt::Cyclic, cyclic, 0x12345678);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cyclic[static_cast<size_t>(i)], static_cast<char>(i));
}

}  // namespace
}  // namespace Talvex::PstGen
