#include "platform/pst/internal/file_scan.h"

#include <unordered_set>

#include "platform/pst/internal/block_check.h"
#include "platform/pst/internal/le.h"
#include "platform/pst/ndb/crc.h"

namespace Talvex::Pst {
namespace {

// Header, density list and the first allocation map come first in every
// layout; nothing before this offset is a block or a B-tree page.
constexpr uint64_t kFirstData = 0x4400;
// An allocation map page covers 496 bytes of bits, one per 64 bytes, from
// its own offset on; the next one follows that span.
constexpr uint64_t kMapSpan = 496 * 8 * 64;
constexpr uint8_t kMapPageType = 0x84;

}  // namespace

std::vector<uint8_t> FileScan::StoredBytes(const BlockInfo& b, const BlockChecks& checks) const {
    auto checked = CheckBlock(file_, h_.format, b.bid, b.ib, b.storedSize, checks, 0);
    std::vector<uint8_t> bytes(file_.data() + b.ib, file_.data() + b.ib + b.storedSize);
    if (checked && checked->flipped) bytes[checked->flipped->byte] ^= checked->flipped->mask;
    return bytes;
}

FileScan::FileScan(std::span<const uint8_t> file, const Header& header, const BTrees& trees, const BlockChecks& checks,
                   const std::function<void(uint64_t, size_t)>& touched)
    : file_(file), h_(header) {
    ScanBlocks(checks, touched);
    ScanNodePages(trees);
    if (h_.format != FileFormat::Unicode4K && file_.size() > kFirstData)
        mapPages_.assign((file_.size() - kFirstData + kMapSpan - 1) / kMapSpan, -1);
    for (size_t k = 0; k < mapPages_.size(); ++k) mapPages_[k] = MapPageIntact(k, checks.correctBits) ? 1 : 0;
}

void FileScan::ScanBlocks(const BlockChecks& checks, const std::function<void(uint64_t, size_t)>& touched) {
    constexpr uint64_t kTouchStep = 1 << 20;
    const BlockLayout layout = LayoutOf(h_.format);
    // Every block ends on an alignment boundary with its trailer; the
    // trailer names its size, so each boundary is tried as the end of one.
    // The signature (offset and id) turns away all but real trailers before
    // the CRC is computed.
    std::unordered_set<Bid> ambiguous;
    for (uint64_t end = kFirstData + layout.align; end <= file_.size(); end += layout.align) {
        if (end % kTouchStep == 0) touched(end - kTouchStep, kTouchStep);
        const BlockTrailer t = ParseBlockTrailer(file_.data() + end, h_.format);
        const Bid bid = t.bid & ~Bid(1);
        if (bid == 0 || t.cb > layout.maxData) continue;
        const uint64_t footprint = BlockFootprint(layout, t.cb);
        if (footprint > end - kFirstData) continue;
        const uint64_t ib = end - footprint;
        if (t.sig != PstSignature(ib, bid)) continue;
        auto checked = CheckBlock(file_, h_.format, bid, ib, t.cb, checks, 0);
        if (!checked) continue;
        auto [it, added] = blocks_.emplace(bid, BlockInfo{bid, ib, t.cb});
        if (added) continue;
        if (StoredBytes(it->second, checks) != StoredBytes({bid, ib, t.cb}, checks)) ambiguous.insert(bid);
    }
    for (Bid bid : ambiguous) blocks_.erase(bid);
}

void FileScan::ScanNodePages(const BTrees& trees) {
    const size_t pageSize = h_.PageSize();
    const uint64_t first = (kFirstData + pageSize - 1) / pageSize * pageSize;
    for (uint64_t ib = first; ib + pageSize <= file_.size(); ib += pageSize) {
        auto ref = trees.PageRefAt(ib, PageType::NodeBTree);
        if (!ref) continue;
        auto page = trees.ReadPage(*ref, PageType::NodeBTree, -1, 0);
        if (page) nodePages_.push_back({*ref, page->level});
    }
}

bool FileScan::MapPageIntact(size_t index, bool correctBits) {
    const uint64_t ib = kFirstData + index * kMapSpan;
    if (ib + 512 > file_.size()) return false;
    const uint8_t* p = file_.data() + ib;
    // The map's own trailer: type twice, signature 0, its offset as its id.
    const bool ansi = h_.format == FileFormat::Ansi;
    const size_t trailer = ansi ? 500 : 496;
    if (p[trailer] != kMapPageType || p[trailer + 1] != kMapPageType || Le16(p + trailer + 2) != 0) return false;
    const uint64_t id = ansi ? Le32(p + 504) : Le64(p + 504);
    const uint32_t crc = ansi ? Le32(p + 508) : Le32(p + 500);
    if (id != ib) return false;
    if (PstCrc(p, trailer) == crc) return true;
    auto flipped = correctBits ? FindFlippedBit(p, trailer, crc) : std::nullopt;
    if (!flipped) return false;
    if (!flipped->inCrc) {
        std::vector<uint8_t> copy(p, p + trailer);
        copy[flipped->byte] ^= flipped->mask;
        mapCopies_.emplace(index, std::move(copy));
    }
    return true;
}

std::optional<BlockInfo> FileScan::Block(Bid bid) const {
    auto it = blocks_.find(bid & ~Bid(1));
    if (it == blocks_.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> FileScan::Allocated(uint64_t ib, uint64_t size) const {
    if (!h_.verified || (h_.amapValid != 1 && h_.amapValid != 2)) return std::nullopt;
    if (ib < kFirstData || size == 0) return std::nullopt;
    // ANSI maps keep their bits after 4 bytes of padding.
    const size_t bitsAt = h_.format == FileFormat::Ansi ? 4 : 0;
    for (uint64_t slot = ib / 64; slot <= (ib + size - 1) / 64; ++slot) {
        const uint64_t at = slot * 64;
        const size_t index = size_t((at - kFirstData) / kMapSpan);
        if (index >= mapPages_.size() || mapPages_[index] != 1) return std::nullopt;
        const uint64_t mapIb = kFirstData + index * kMapSpan;
        const uint64_t bit = (at - mapIb) / 64;
        auto copy = mapCopies_.find(index);
        const uint8_t* bits = copy != mapCopies_.end() ? copy->second.data() : file_.data() + mapIb;
        if (!(bits[bitsAt + bit / 8] & (0x80 >> (bit % 8)))) return false;
    }
    return true;
}

}  // namespace Talvex::Pst
