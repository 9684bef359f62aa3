/*
 * Checks a stored block before its bytes are used. LayoutOf gives the trailer size, alignment and
 * largest size for each format. CheckBlock uses them to keep the block inside the file and to find
 * its trailer, then compares the trailer's size, id and signature and the CRC with what the caller
 * expects. It can accept a single flipped bit, in the trailer or in the data, as a correction
 * instead of an error.
 */
#include "platform/pst/internal/block_check.h"

#include <bit>
#include <string>

#include "platform/pst/internal/le.h"
#include "platform/pst/ndb/crc.h"

namespace Talvex::Pst {

BlockLayout LayoutOf(FileFormat f) {
    switch (f) {
    case FileFormat::Ansi: return {12, 64, 8180};
    case FileFormat::Unicode: return {16, 64, 8176};
    case FileFormat::Unicode4K: return {24, 512, 65536 - 24};
    }
    return {16, 64, 8176};
}

// The trailer fields are laid out differently: in ANSI the 32-bit id comes before the CRC, the
// other formats put the CRC first and use a 64-bit id, and 4K-page files add the inflated size at
// byte 18.
BlockTrailer ParseBlockTrailer(const uint8_t* end, FileFormat format) {
    const uint8_t* t = end - LayoutOf(format).trailer;
    BlockTrailer out;
    out.cb = Le16(t);
    out.sig = Le16(t + 2);
    if (format == FileFormat::Ansi) {
        out.bid = Le32(t + 4);
        out.crc = Le32(t + 8);
    } else {
        out.crc = Le32(t + 4);
        out.bid = Le64(t + 8);
        if (format == FileFormat::Unicode4K) out.inflated = Le16(t + 18);
    }
    return out;
}

namespace {

// Bits in which the trailer differs from what the reference says it must be.
int TrailerDistance(const BlockTrailer& t, Bid bid, uint32_t cb, uint16_t sig) {
    // The CRC is not counted, and the low bit of the id is masked off before comparing.
    return std::popcount(uint32_t(t.cb ^ cb)) + std::popcount(uint64_t((t.bid & ~Bid(1)) ^ bid)) +
           std::popcount(uint32_t(t.sig ^ sig));
}

}  // namespace

Result<CheckedBlock> CheckBlock(std::span<const uint8_t> file, FileFormat format, Bid bid, uint64_t ib, uint32_t cb,
                                const BlockChecks& checks, Nid nid) {
    const BlockLayout layout = LayoutOf(format);
    auto where = [&] { return "block " + Hex(bid); };
    // Bounding cb first keeps the footprint inside the format's limits.
    if (cb > layout.maxData)
        return MakeError(ErrorCode::BadStructure, nid, where() + ": size " + std::to_string(cb) + " too large");
    // In Unicode, cb 100 gives (100 + 16 + 63) / 64 * 64 = 128 bytes, and the trailer fills the
    // last 16 of them.
    const uint64_t total = BlockFootprint(layout, cb);
    // Written as a subtraction so that ib + total cannot overflow.
    if (ib > file.size() || file.size() - ib < total)
        return MakeError(ErrorCode::OutOfRange, nid, where() + " lies outside the file (offset " + Hex(ib) + ")");
    const uint8_t* p = file.data() + ib;
    CheckedBlock out;
    out.trailer = ParseBlockTrailer(p + total, format);
    const BlockTrailer& t = out.trailer;
    const uint16_t sig = PstSignature(ib, bid);
    // With verifyCrc off, crcOk is always true.
    const bool crcOk = !checks.verifyCrc || PstCrc(p, cb) == t.crc;
    const int distance = TrailerDistance(t, bid, cb, sig);
    // The returned trailer keeps its damaged bit; only `corrected` tells the caller.
    if (distance == 1 && checks.correctBits && crcOk) {
        // The bytes are intact; one bit of the trailer is off.
        out.corrected = true;
        return out;
    }
    // Past this point a trailer that differs in any field is rejected, checked in this order:
    // size, id, signature.
    if (t.cb != cb)
        return MakeError(ErrorCode::BadSignature, nid, where() + ": size in trailer differs from the block B-tree");
    if ((t.bid & ~Bid(1)) != bid)
        return MakeError(ErrorCode::BadSignature, nid, where() + ": id in trailer is " + Hex(t.bid));
    if (t.sig != sig) return MakeError(ErrorCode::BadSignature, nid, where() + ": signature mismatch");
    if (crcOk) return out;
    // The trailer matches and only the CRC disagrees, so FindFlippedBit looks for a single bit
    // that explains the difference.
    if (checks.correctBits) out.flipped = FindFlippedBit(p, cb, t.crc);
    if (!out.flipped) return MakeError(ErrorCode::BadChecksum, nid, where() + ": CRC mismatch");
    out.corrected = true;
    // A flip inside the stored CRC leaves the data intact, so there is nothing to apply to the
    // bytes, but the block still counts as corrected.
    if (out.flipped->inCrc) out.flipped.reset();
    return out;
}

}  // namespace Talvex::Pst
