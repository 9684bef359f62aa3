#include "tests/support/pst_damage.h"

#include <algorithm>
#include <random>
#include <set>

namespace Talvex::TestSupport {

namespace {

struct KindName {
    DamageKind kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {DamageKind::InvertedRuns, "inverted-runs"},
    {DamageKind::BitFlips, "bit-flips"},
    {DamageKind::ZeroedPages, "zeroed-pages"},
    {DamageKind::Truncation, "truncation"},
};

// A place in [first, first + span): the standard fixes mt19937_64's output
// but not uniform_int_distribution's, so the reduction is ours.
size_t Pick(std::mt19937_64& rng, size_t first, size_t span) { return first + size_t(rng() % span); }

// A seed names a copy, not a stream shared by kinds: the same seed with
// another kind or count must not give a prefix of the same places.
std::mt19937_64 RngFor(const DamageSpec& spec) {
    std::seed_seq seq{uint32_t(spec.seed), uint32_t(spec.seed >> 32), uint32_t(spec.kind), spec.count};
    return std::mt19937_64(seq);
}

void InvertRuns(std::span<uint8_t> file, const DamageSpec& spec, DamageReport& report) {
    const size_t run = std::max<size_t>(spec.runLength, 1);
    if (file.size() < spec.firstOffset + run) return;
    const size_t starts = file.size() - run - spec.firstOffset + 1;
    auto rng = RngFor(spec);
    // Runs must not overlap: a byte inverted twice would be back as it was
    // while the report still named it. Bounded tries keep a crowded file finite.
    std::vector<std::pair<size_t, size_t>> placed;
    for (unsigned tries = 0; placed.size() < spec.count && tries < spec.count * 64u; ++tries) {
        size_t at = Pick(rng, spec.firstOffset, starts);
        bool clash = std::any_of(placed.begin(), placed.end(),
                                 [&](const auto& r) { return at < r.first + r.second && r.first < at + run; });
        if (clash) continue;
        for (size_t i = 0; i < run; ++i) file[at + i] ^= 0xFF;
        placed.emplace_back(at, run);
    }
    report.ranges = std::move(placed);
}

void FlipBits(std::span<uint8_t> file, const DamageSpec& spec, DamageReport& report) {
    if (file.size() <= spec.firstOffset) return;
    const size_t bits = (file.size() - spec.firstOffset) * 8;
    auto rng = RngFor(spec);
    // Distinct bits: a bit flipped twice would be no damage at all.
    std::set<size_t> flipped;
    const size_t want = std::min<size_t>(spec.count, bits);
    while (flipped.size() < want) {
        size_t bit = Pick(rng, 0, bits);
        if (!flipped.insert(bit).second) continue;
        size_t at = spec.firstOffset + bit / 8;
        file[at] ^= uint8_t(1u << (bit % 8));
        report.ranges.emplace_back(at, 1);
    }
}

void ZeroPages(std::span<uint8_t> file, const DamageSpec& spec, DamageReport& report) {
    const size_t page = PstPageSize(file);
    const size_t firstPage = (spec.firstOffset + page - 1) / page;
    const size_t pages = file.size() / page;  // a partial last page is never zeroed
    if (pages <= firstPage) return;
    auto rng = RngFor(spec);
    std::set<size_t> zeroed;
    const size_t want = std::min<size_t>(spec.count, pages - firstPage);
    while (zeroed.size() < want) {
        size_t index = Pick(rng, firstPage, pages - firstPage);
        if (!zeroed.insert(index).second) continue;
        std::fill_n(file.begin() + index * page, page, uint8_t(0));
        report.ranges.emplace_back(index * page, page);
    }
}

void Truncate(std::span<uint8_t> file, const DamageSpec& spec, DamageReport& report) {
    if (file.size() <= spec.firstOffset) return;
    auto rng = RngFor(spec);
    report.newSize = Pick(rng, spec.firstOffset, file.size() - spec.firstOffset);
    report.ranges.emplace_back(report.newSize, file.size() - report.newSize);
}

}  // namespace

const char* DamageKindName(DamageKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "?";
}

std::optional<DamageKind> ParseDamageKind(std::string_view name) {
    for (const auto& k : kKindNames)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

std::string DescribeDamage(const DamageSpec& spec) {
    std::string text = DamageKindName(spec.kind);
    if (spec.kind != DamageKind::Truncation) text += " x" + std::to_string(spec.count);
    return text + " seed " + std::to_string(spec.seed);
}

size_t PstPageSize(std::span<const uint8_t> file) {
    // wVer sits at offset 10 in every layout; 36 is the 4K-page OST.
    if (file.size() < 12) return 512;
    const unsigned version = file[10] | unsigned(file[11]) << 8;
    return version == 36 ? 4096 : 512;
}

DamageReport Damage(std::span<uint8_t> file, const DamageSpec& spec) {
    DamageReport report;
    report.newSize = file.size();
    switch (spec.kind) {
    case DamageKind::InvertedRuns: InvertRuns(file, spec, report); break;
    case DamageKind::BitFlips: FlipBits(file, spec, report); break;
    case DamageKind::ZeroedPages: ZeroPages(file, spec, report); break;
    case DamageKind::Truncation: Truncate(file, spec, report); break;
    }
    return report;
}

DamageReport Damage(std::vector<uint8_t>& file, const DamageSpec& spec) {
    DamageReport report = Damage(std::span<uint8_t>(file), spec);
    file.resize(report.newSize);
    return report;
}

DamageReport Damage(std::string& file, const DamageSpec& spec) {
    DamageReport report = Damage(std::span<uint8_t>(reinterpret_cast<uint8_t*>(file.data()), file.size()), spec);
    file.resize(report.newSize);
    return report;
}

}  // namespace Talvex::TestSupport
