#include "platform/pst/ndb/header.h"

#include <cstring>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/le.h"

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

Result<Header> ParseHeader(std::span<const uint8_t> f, bool verifyChecksums) {
    if (f.size() < kAnsiHeaderSize) return HeaderError(ErrorCode::NotPst, "file shorter than a header");
    if (std::memcmp(f.data(), "!BDN", 4) != 0) return HeaderError(ErrorCode::NotPst, "no PST signature");
    Header h;
    const uint8_t* p = f.data();
    if (p[8] == 'S' && p[9] == 'M') h.isOst = false;
    else if (p[8] == 'S' && p[9] == 'O') h.isOst = true;
    else if (p[8] == 'A' && p[9] == 'B') h.isOst = false;
    else return HeaderError(ErrorCode::NotPst, "unknown client signature");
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

    uint32_t partial = Le32(p + 4);
    bool partialOk = PstCrc(p + kPartialCrcStart, kPartialCrcSize) == partial;
    bool fullOk = !wide || PstCrc(p + kPartialCrcStart, kFullCrcSize) == Le32(p + 524);
    if (verifyChecksums && (!partialOk || !fullOk)) {
        // A writer that adds items in bulk clears the AMap-valid flag (so that
        // the allocation maps are rebuilt) without writing the checksums again.
        // The reader never uses the maps; accept the file when the flag is the
        // only difference, and say so.
        bool explained = false;
        for (uint8_t flag : {uint8_t(2), uint8_t(1), uint8_t(0)}) {
            if (flag == p[amapAt]) continue;
            bool pOk = CrcWithAmapFlag(f, kPartialCrcSize, amapAt, flag) == partial;
            bool fOk = !wide || CrcWithAmapFlag(f, kFullCrcSize, amapAt, flag) == Le32(p + 524);
            if (pOk && fOk) explained = true;
        }
        if (!explained) return HeaderError(ErrorCode::BadChecksum, "header checksum mismatch");
        h.warnings.push_back("header checksum was written before the allocation map was marked invalid");
    }
    if (p[sentinelAt] != 0x80) return HeaderError(ErrorCode::BadStructure, "bad sentinel byte");
    uint8_t crypt = p[sentinelAt + 1];
    if (crypt > 2) return HeaderError(ErrorCode::Unsupported, "unsupported encryption method " + std::to_string(crypt));
    h.crypt = CryptMethod(crypt);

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
