// The check every stored block passes before its bytes are used: its size,
// its place in the file, and the trailer at its end (size, id, signature
// derived from its offset, CRC of the stored bytes). One place, because the
// reader checks a block both where the block B-tree says it is and where a
// scan of the file finds it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/types.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

// How blocks are laid out in each format.
struct BlockLayout {
    size_t trailer;  // trailer size
    size_t align;    // blocks occupy a multiple of this
    size_t maxData;  // largest cb
};

BlockLayout LayoutOf(FileFormat format);

// Bytes a block of `cb` stored bytes occupies, trailer and padding included.
inline uint64_t BlockFootprint(const BlockLayout& layout, uint64_t cb) {
    return (cb + layout.trailer + layout.align - 1) / layout.align * layout.align;
}

struct BlockTrailer {
    uint16_t cb = 0;
    uint16_t sig = 0;
    uint32_t crc = 0;
    Bid bid = 0;
    uint32_t inflated = 0;  // 4K-page files: the size once decompressed
};

// The trailer that ends at `end` (callers check that it lies in the file).
BlockTrailer ParseBlockTrailer(const uint8_t* end, FileFormat format);

struct BlockChecks {
    bool verifyCrc = true;
    // Correct one flipped bit (see FindFlippedBit): in the stored bytes,
    // or in the trailer's size, id or signature when the caller's reference
    // (from a B-tree page that passed its own check) says what they must be
    // and the bytes match their CRC.
    bool correctBits = true;
};

struct CheckedBlock {
    BlockTrailer trailer;
    std::optional<FlippedBit> flipped;  // apply to the stored bytes before use
    bool corrected = false;             // a bit was corrected (bytes, CRC or trailer)
};

// Checks block `bid` of `cb` stored bytes at file offset `ib`; `nid` only
// names the node in an error.
Result<CheckedBlock> CheckBlock(std::span<const uint8_t> file, FileFormat format, Bid bid, uint64_t ib, uint32_t cb,
                                const BlockChecks& checks, Nid nid);

}  // namespace Talvex::Pst
