#include "platform/pst/ndb/header.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/pst/internal/le.h"
#include "platform/pst/ndb/crc.h"

namespace Talvex::Pst {
namespace {

constexpr size_t kAnsiHeaderSize = 512;
constexpr size_t kUnicodeHeaderSize = 564;
constexpr size_t kPartialCrcStart = 8, kPartialCrcSize = 471;
constexpr size_t kFullCrcSize = 516;

Error HeaderError(ErrorCode code, std::string what) { return MakeError(code, 0, "file header: " + what); }

// CRC of `size` bytes from offset 8, with the AMap-valid flag at `amapAt`
// replaced by `amap`.
uint32_t CrcWithAmapFlag(std::span<const uint8_t> f, size_t size, size_t amapAt, uint8_t amap) {
    uint8_t copy[kFullCrcSize];
    std::memcpy(copy, f.data() + kPartialCrcStart, size);
    copy[amapAt - kPartialCrcStart] = amap;
    return PstCrc(copy, size);
}

}  // namespace

namespace {

// The header's checksums: partial over [8, 479), and in Unicode files full
// over [8, 524).
bool PartialOk(const uint8_t* p) { return PstCrc(p + kPartialCrcStart, kPartialCrcSize) == Le32(p + 4); }
bool FullOk(const uint8_t* p, bool wide) {
    return !wide || PstCrc(p + kPartialCrcStart, kFullCrcSize) == Le32(p + 524);
}

bool WideVersion(uint16_t version) { return version >= 21; }

// Corrects one flipped bit in the header copy `p` (see FindFlippedBit):
// the partial checksum covers the version, which says whether there is a
// full one. False when the damage is more than one bit.
bool CorrectOneBit(uint8_t* p) {
    bool corrected = false;
    if (!PartialOk(p)) {
        auto flipped = FindFlippedBit(p + kPartialCrcStart, kPartialCrcSize, Le32(p + 4));
        if (!flipped) return false;
        if (!flipped->inCrc) p[kPartialCrcStart + flipped->byte] ^= flipped->mask;
        corrected = true;
    }
    const bool wide = WideVersion(Le16(p + 10));
    if (FullOk(p, wide)) return true;
    if (corrected) return false;
    auto flipped = FindFlippedBit(p + kPartialCrcStart, kFullCrcSize, Le32(p + 524));
    // A bit the partial checksum covers would have shown there.
    if (!flipped || (!flipped->inCrc && flipped->byte < kPartialCrcSize)) return false;
    if (!flipped->inCrc) p[kPartialCrcStart + flipped->byte] ^= flipped->mask;
    return true;
}

}  // namespace

Result<Header> ParseHeader(std::span<const uint8_t> f, bool verifyChecksums, bool correctBits) {
    if (f.size() < kAnsiHeaderSize) return HeaderError(ErrorCode::NotPst, "file shorter than a header");
    if (std::memcmp(f.data(), "!BDN", 4) != 0) return HeaderError(ErrorCode::NotPst, "no PST signature");
    Header h;
    // A copy, so that a corrected bit can be read like the others.
    std::array<uint8_t, kUnicodeHeaderSize> copy{};
    std::memcpy(copy.data(), f.data(), std::min(f.size(), copy.size()));
    const uint8_t* p = copy.data();
    const bool fits = f.size() >= kUnicodeHeaderSize || !WideVersion(Le16(p + 10));
    if (verifyChecksums && fits && (!PartialOk(p) || !FullOk(p, WideVersion(Le16(p + 10))))) {
        const bool wide = WideVersion(Le16(p + 10));
        const size_t amapAt = wide ? 248 : 200;
        // A writer that adds items in bulk clears the AMap-valid flag (so that
        // the allocation maps are rebuilt) without writing the checksums again.
        // The reader never uses the maps; accept the file when the flag is the
        // only difference, and say so.
        bool explained = false;
        for (uint8_t flag : {uint8_t(2), uint8_t(1), uint8_t(0)}) {
            if (flag == p[amapAt]) continue;
            bool pOk = CrcWithAmapFlag(f, kPartialCrcSize, amapAt, flag) == Le32(p + 4);
            bool fOk = !wide || CrcWithAmapFlag(f, kFullCrcSize, amapAt, flag) == Le32(p + 524);
            if (pOk && fOk) explained = true;
        }
        if (explained) {
            h.warnings.push_back("header checksum was written before the allocation map was marked invalid");
        } else if (correctBits && CorrectOneBit(copy.data())) {
            h.warnings.push_back("file header: one flipped bit corrected by its checksum");
        } else {
            // Read on through what checks itself (see Header::verified).
            h.verified = false;
            h.warnings.push_back("file header: header checksum mismatch; only what checks itself is used");
        }
    }
    if (p[8] == 'S' && p[9] == 'M') h.isOst = false;
    else if (p[8] == 'S' && p[9] == 'O') h.isOst = true;
    else if (p[8] == 'A' && p[9] == 'B') h.isOst = false;
    else if (h.verified) return HeaderError(ErrorCode::NotPst, "unknown client signature");
    h.version = Le16(p + 10);
    h.clientVersion = Le16(p + 12);
    if (h.version == 14 || h.version == 15) h.format = FileFormat::Ansi;
    else if (h.version == 36) h.format = FileFormat::Unicode4K;
    else if (h.version >= 21) h.format = FileFormat::Unicode;
    else return HeaderError(ErrorCode::Unsupported, "unknown version " + std::to_string(h.version));

    const bool wide = h.Wide();
    if (wide && f.size() < kUnicodeHeaderSize) return HeaderError(ErrorCode::NotPst, "file shorter than a header");
    const size_t root = wide ? 180 : 164;
    const size_t amapAt = wide ? 248 : 200;
    const size_t sentinelAt = wide ? 512 : 460;
    uint8_t crypt = p[sentinelAt + 1];
    if (h.verified) {
        if (p[sentinelAt] != 0x80) return HeaderError(ErrorCode::BadStructure, "bad sentinel byte");
        if (crypt > 2)
            return HeaderError(ErrorCode::Unsupported, "unsupported encryption method " + std::to_string(crypt));
    }
    h.crypt = crypt <= 2 ? CryptMethod(crypt) : CryptMethod::None;

    const size_t w = wide ? 8 : 4;
    h.fileEof = LeN(p + root + 4, wide);
    const size_t nbt = root + 4 + 4 * w;
    h.nodeBTree = {LeN(p + nbt, wide), LeN(p + nbt + w, wide)};
    h.blockBTree = {LeN(p + nbt + 2 * w, wide), LeN(p + nbt + 3 * w, wide)};
    h.amapValid = p[amapAt];
    if (h.fileEof > f.size())
        h.warnings.push_back("file is shorter than its header says (" + std::to_string(f.size()) + " of " +
                             std::to_string(h.fileEof) + " bytes): it may be truncated");
    return h;
}

}  // namespace Talvex::Pst
