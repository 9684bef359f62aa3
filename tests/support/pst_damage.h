// Seeded damage for copies of PST files, for the damaged-copy tables of the
// reader and import tests and for the recovery benchmark: one (kind, count,
// seed) names the same damaged copy in every test, tool and run, so a failure
// found anywhere can be replayed with `pst-damage`.
//
// The generator knows only the file's page size (from the header's version
// field), not its structures: damage lands wherever the seed puts it, the way
// a failing disk or a broken copy puts it. The random source is mt19937_64
// with plain modulo reduction, whose output the C++ standard fixes, so a seed
// gives the same bytes on every compiler and library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Talvex::TestSupport {

enum class DamageKind {
    InvertedRuns,  // `count` non-overlapping runs of `runLength` bytes, each byte xor 0xFF
    BitFlips,      // `count` distinct bits flipped at random places
    ZeroedPages,   // `count` distinct whole pages (page-aligned) set to zero
    Truncation,    // the file cut at a random length in [firstOffset, size)
};

struct DamageSpec {
    DamageKind kind = DamageKind::BitFlips;
    unsigned count = 1;  // runs, flips or pages; ignored for truncation
    uint64_t seed = 0;
    size_t runLength = 16;  // bytes per inverted run
    // Damage lands at or after this offset; 0 lets it reach the header too.
    size_t firstOffset = 0;
};

// What a damage did: the byte ranges it changed (offset, length) in the
// order it made them, and the size of the file afterwards.
struct DamageReport {
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t newSize = 0;
};

// "inverted-runs", "bit-flips", "zeroed-pages", "truncation".
const char* DamageKindName(DamageKind kind);
std::optional<DamageKind> ParseDamageKind(std::string_view name);
// "bit-flips x200 seed 7": how a copy is named in test names and reports.
std::string DescribeDamage(const DamageSpec& spec);

// Page size of a PST/OST from its header: 4096 for the 4K-page layout, 512
// otherwise (also for files too short or too damaged to say).
size_t PstPageSize(std::span<const uint8_t> file);

// Damages `file` in place. Truncation only reports the new size (a span
// cannot shrink); the overloads below resize their container.
DamageReport Damage(std::span<uint8_t> file, const DamageSpec& spec);
DamageReport Damage(std::vector<uint8_t>& file, const DamageSpec& spec);
DamageReport Damage(std::string& file, const DamageSpec& spec);

}  // namespace Talvex::TestSupport
