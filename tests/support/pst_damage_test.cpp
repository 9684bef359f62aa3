// The damage generator: a seed gives the same copy every time, and each kind
// changes exactly what its report names and nothing else, so a damaged-copy
// table that relies on it knows what it is testing.
#include "tests/support/pst_damage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace Talvex::TestSupport {
namespace {

// A stand-in file: a header naming the layout, the rest varied bytes (never
// 0x00 so a zeroed page always shows).
std::vector<uint8_t> FakePst(unsigned version, size_t size) {
    // Each byte is 1 plus a value mod 255, so it lies in 1..255 and is never 0. For example, i = 7
    // gives 1 + (917 + 1) % 255 = 154. A zeroed byte therefore always differs from the original.
    std::vector<uint8_t> file(size);
    for (size_t i = 0; i < size; ++i) file[i] = uint8_t(1 + (i * 131 + i / 7) % 255);
    file[0] = '!', file[1] = 'B', file[2] = 'D', file[3] = 'N';
    // The version is stored little-endian at offsets 10 and 11, where PstPageSize reads it. 36
    // selects 4096-byte pages; any other value selects 512.
    file[10] = uint8_t(version), file[11] = uint8_t(version >> 8);
    return file;
}

// Each range is half-open, [offset, offset + length), so a run at 100 of length 16 covers bytes
// 100 to 115.
bool InRanges(const DamageReport& r, size_t at) {
    for (const auto& [offset, length] : r.ranges)
        if (at >= offset && at < offset + length) return true;
    return false;
}

struct Case {
    const char* name;
    DamageSpec spec;
    unsigned version;  // 23 Unicode (512-byte pages), 36 4K-page OST
};

// Spec fields in order are kind, count, seed, runLength, firstOffset. With 0x4400 = 17408 and
// 4096-byte pages, ZeroPages starts at page ceil(17408 / 4096) = 5 of the 24 whole pages in 96
// KiB, so 19 pages are available for the 5 wanted.
const Case kCases[] = {
    {"InvertedRuns", {DamageKind::InvertedRuns, 12, 7, 16, 0}, 23},
    {"InvertedRunsPastHeader", {DamageKind::InvertedRuns, 12, 7, 40, 0x4400}, 23},
    {"BitFlips", {DamageKind::BitFlips, 200, 3, 16, 0}, 23},
    {"BitFlipsPastHeader", {DamageKind::BitFlips, 200, 3, 16, 0x4400}, 23},
    {"ZeroedPages", {DamageKind::ZeroedPages, 5, 11, 16, 0}, 23},
    {"ZeroedPages4K", {DamageKind::ZeroedPages, 5, 11, 16, 0x4400}, 36},
    {"Truncation", {DamageKind::Truncation, 1, 5, 16, 0}, 23},
    {"TruncationPastHeader", {DamageKind::Truncation, 1, 5, 16, 0x4400}, 23},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Damaged : public ::testing::TestWithParam<Case> {};

// Equal inputs and an equal spec must give byte-identical copies and identical range lists.
// Changing only the seed must change the copy.
TEST_P(Damaged, SameSeedSameCopy) {
    const Case& c = GetParam();
    auto a = FakePst(c.version, 96 * 1024), b = a;
    auto ra = Damage(a, c.spec), rb = Damage(b, c.spec);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ra.ranges, rb.ranges);
    DamageSpec other = c.spec;
    other.seed += 1;
    auto d = FakePst(c.version, 96 * 1024);
    Damage(d, other);
    EXPECT_NE(a, d) << "another seed must give another copy";
}

TEST_P(Damaged, ChangesOnlyWhatItReports) {
    const Case& c = GetParam();
    const auto original = FakePst(c.version, 96 * 1024);
    auto file = original;
    const DamageReport report = Damage(file, c.spec);
    ASSERT_EQ(file.size(), report.newSize);
    ASSERT_FALSE(report.ranges.empty());
    for (const auto& [offset, length] : report.ranges) EXPECT_GE(offset, c.spec.firstOffset);

    switch (c.spec.kind) {
    case DamageKind::InvertedRuns:
        // The 96 KiB file leaves room for every run, so the bounded placement tries never run out
        // before count runs are placed.
        ASSERT_EQ(report.ranges.size(), c.spec.count);
        for (const auto& range : report.ranges) EXPECT_EQ(range.second, c.spec.runLength);
        for (size_t i = 0; i < file.size(); ++i)
            ASSERT_EQ(file[i], InRanges(report, i) ? uint8_t(~original[i]) : original[i]) << "at " << i;
        break;
    case DamageKind::BitFlips: {
        ASSERT_EQ(report.ranges.size(), c.spec.count);
        size_t bits = 0;
        for (size_t i = 0; i < file.size(); ++i) {
            // The popcount of the XOR counts changed bits. Flips are distinct bits, so the total
            // equals count, even when two flips land in the same byte and it is reported twice.
            bits += std::popcount(unsigned(file[i] ^ original[i]));
            if (file[i] != original[i]) {
                ASSERT_TRUE(InRanges(report, i)) << "unreported change at " << i;
            }
        }
        EXPECT_EQ(bits, c.spec.count);
        break;
    }
    case DamageKind::ZeroedPages: {
        // This mirrors the rule PstPageSize applies to the version field.
        const size_t page = c.version == 36 ? 4096 : 512;
        ASSERT_EQ(report.ranges.size(), c.spec.count);
        for (const auto& [offset, length] : report.ranges) {
            EXPECT_EQ(offset % page, 0u);
            EXPECT_EQ(length, page);
        }
        for (size_t i = 0; i < file.size(); ++i)
            ASSERT_EQ(file[i], InRanges(report, i) ? 0 : original[i]) << "at " << i;
        break;
    }
    case DamageKind::Truncation:
        // Pick returns a value in [firstOffset, size), so the copy is strictly shorter, and the
        // bytes it keeps are an unchanged prefix.
        EXPECT_LT(file.size(), original.size());
        EXPECT_GE(file.size(), c.spec.firstOffset);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), original.begin()));
        break;
    }
}

// Each instance is named after its Case, so a failure names the damaged copy.
INSTANTIATE_TEST_SUITE_P(All, Damaged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A named copy must stay the same copy across builds and machines: a change
// to the generator would silently change what every table tests.
TEST(DamageGenerator, PlacesArePinned) {
    auto file = FakePst(23, 96 * 1024);
    auto report = Damage(file, {DamageKind::BitFlips, 3, 42, 16, 0});
    std::vector<size_t> offsets;
    for (const auto& range : report.ranges) offsets.push_back(range.first);
    // These are the places RngFor and Pick produce for seed 42. Any change to how the seed is
    // mixed or reduced moves them, and every named copy moves with them.
    EXPECT_EQ(offsets, (std::vector<size_t>{89383, 53177, 35803}));
}

TEST(DamageGenerator, MoreDamageThanRoomEnds) {
    auto file = FakePst(23, 1000);
    // 1000 / 512 leaves one whole page; the partial tail is never zeroed, so 50 requested pages
    // yield 1.
    EXPECT_EQ(Damage(file, {DamageKind::ZeroedPages, 50, 1, 16, 0}).ranges.size(), 1u);  // one whole page
    // Starting at offset 990 leaves 10 bytes, or 80 bits, so the count is capped at 80.
    EXPECT_EQ(Damage(file, {DamageKind::BitFlips, 100000, 1, 16, 990}).ranges.size(), 80u);
    // Non-overlapping 64-byte runs fit at most 1000 / 64 = 15 times. The bounded tries stop the
    // loop long before 500 runs.
    EXPECT_LE(Damage(file, {DamageKind::InvertedRuns, 500, 1, 64, 0}).ranges.size(), 1000u / 64);
    auto small = FakePst(23, 100);
    // A firstOffset past the end makes Truncate return at once: no range is reported and the size
    // stays 100.
    EXPECT_TRUE(Damage(small, {DamageKind::Truncation, 1, 1, 16, 200}).ranges.empty());
    EXPECT_EQ(small.size(), 100u);
}

TEST(DamageGenerator, KindNamesRoundTrip) {
    for (auto kind : {DamageKind::InvertedRuns, DamageKind::BitFlips, DamageKind::ZeroedPages, DamageKind::Truncation})
        EXPECT_EQ(ParseDamageKind(DamageKindName(kind)), kind);
    EXPECT_FALSE(ParseDamageKind("flips"));
    EXPECT_EQ(DescribeDamage({DamageKind::BitFlips, 200, 7, 16, 0}), "bit-flips x200 seed 7");
}

// The command-line tool writes the same copy the library makes.
TEST(DamageTool, WritesTheLibrarysCopy) {
    TempDir dir;
    auto original = FakePst(23, 64 * 1024);
    std::string in = dir.Write("in.pst", std::string(original.begin(), original.end()));
    std::string out = dir.Path() + "/out.pst";
    // stoull with base 0 parses "0x4400" as hex, matching the library call below.
    std::string command = std::string(TALVEX_BINARY_DIR "/bin/pst-damage ") + in + " " + out +
                          " inverted-runs --count 4 --seed 9 --run-length 32 --first-offset 0x4400 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Damage(original, {DamageKind::InvertedRuns, 4, 9, 32, 0x4400});
    EXPECT_EQ(ReadFile(out), std::string(original.begin(), original.end()));
    // An unknown kind makes the tool print usage and exit with 2.
    EXPECT_NE(std::system(
                  (std::string(TALVEX_BINARY_DIR "/bin/pst-damage ") + in + " " + out + " melted 2>/dev/null").c_str()),
              0);
}

}  // namespace
}  // namespace Talvex::TestSupport
