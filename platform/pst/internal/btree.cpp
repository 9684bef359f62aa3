/*
 * Looks up node and block entries in the file's two B-trees, and walks every node entry. ReadPage
 * bounds-checks a page and hands it to CheckPage, which checks its trailer and CRC and may repair
 * one flipped bit. It then checks the entry count, entry size and level. FindLeafEntry descends
 * from the header's root by binary search, one level lower per step, and FindBlock and FindNode
 * decode the leaf entry it returns. CheckPage shares two caches, verified_ and corrected_, under
 * verifiedMutex_. VisitNodes walks the node tree within a page budget.
 */
#include "platform/pst/internal/btree.h"

#include <bit>
#include <cstdio>

#include "platform/pst/internal/le.h"
#include "platform/pst/ndb/crc.h"

namespace Talvex::Pst {
namespace {

// Caps both the level ReadPage accepts and the number of descent steps FindLeafEntry takes.
constexpr int kMaxLevel = 8;  // far above any real file

}  // namespace

// The key is an entry's first field: 8 bytes when Wide(), else 4.
uint64_t BTrees::KeyOf(const uint8_t* e) const { return LeN(e, h_.Wide()); }

uint64_t BTrees::KeyAt(const BTreePage& page, unsigned i) const { return KeyOf(page.entries + i * page.entrySize); }

// A branch entry holds three fields of width w: the key, the child's bid, then the child's offset.
BlockRef BTrees::ChildAt(const BTreePage& page, unsigned i) const {
    const bool wide = h_.Wide();
    const unsigned w = wide ? 8 : 4;
    const uint8_t* e = page.entries + i * page.entrySize;
    return {LeN(e + w, wide), LeN(e + 2 * w, wide)};
}

NodeRef BTrees::NodeAt(const BTreePage& page, unsigned i) const {
    return ParseNodeEntry(page.entries + i * page.entrySize);
}

// Only the type byte is checked here. The id comes from the trailer, so the result names the page
// as the page names itself. The bounds test subtracts so that ib plus the page size cannot
// overflow.
std::optional<BlockRef> BTrees::PageRefAt(uint64_t ib, PageType type) const {
    const size_t pageSize = h_.PageSize();
    if (ib > file_.size() || file_.size() - ib < pageSize) return std::nullopt;
    const uint8_t* p = file_.data() + ib;
    switch (h_.format) {
    case FileFormat::Ansi:
        if (p[500] != uint8_t(type)) return std::nullopt;
        return BlockRef{Le32(p + 504), ib};
    case FileFormat::Unicode:
        if (p[496] != uint8_t(type)) return std::nullopt;
        return BlockRef{Le64(p + 504), ib};
    case FileFormat::Unicode4K:
        if (p[4072] != uint8_t(type)) return std::nullopt;
        return BlockRef{Le64(p + 4080), ib};
    }
    return std::nullopt;
}

// Fields, in order: bytes covered by the CRC, type, repeated type, signature, CRC, id. The default
// branch also serves any format value not listed.
PageTrailer BTrees::TrailerOf(const uint8_t* p) const {
    switch (h_.format) {
    case FileFormat::Ansi: return {500, p[500], p[501], Le16(p + 502), Le32(p + 508), Le32(p + 504)};
    case FileFormat::Unicode: return {496, p[496], p[497], Le16(p + 498), Le32(p + 500), Le64(p + 504)};
    case FileFormat::Unicode4K:
    default: return {4072, p[4072], p[4073], Le16(p + 4074), Le32(p + 4076), Le64(p + 4080)};
    }
}

// Expects the whole page to lie in the file, which ReadPage checks first. A page passes once and
// is then answered from the caches without rechecking.
Result<const uint8_t*> BTrees::CheckPage(const BlockRef& ref, PageType type, Nid forNid) const {
    auto where = [&] {
        return std::string(type == PageType::NodeBTree ? "node B-tree page " : "block B-tree page ") + Hex(ref.bid) +
               " at " + Hex(ref.ib);
    };
    const uint8_t* p = file_.data() + ref.ib;
    const PageTrailer t = TrailerOf(p);
    const uint8_t want = uint8_t(type);
    const uint16_t sig = PstSignature(ref.ib, ref.bid);
    // The lock covers both caches, which these const lookups fill.
    std::lock_guard lock(verifiedMutex_);
    // A corrected copy wins over the file bytes, so every caller reads the same repaired page.
    if (auto it = corrected_.find(ref.ib); it != corrected_.end()) return it->second->data();
    if (verified_.count(ref.ib)) return p;
    // With verification off, every CRC counts as matching.
    const bool crcOk = !verifyChecksums_ || PstCrc(p, t.size) == t.crc;
    // One bit off in the trailer while the bytes match their CRC: the page
    // is intact, and its reference says what the trailer must hold.
    const int distance = std::popcount(unsigned(t.type ^ want)) + std::popcount(unsigned(t.typeRepeat ^ want)) +
                         std::popcount(uint64_t(t.bid ^ ref.bid)) + std::popcount(unsigned(t.sig ^ sig));
    // Example: only typeRepeat differs from the expected type, in one bit. The distance is 1, so
    // with a matching CRC and correction on, the trailer is trusted to the reference. Any larger
    // difference fails on the first mismatch, checked in the order type, id, signature.
    if (!(distance == 1 && correctBits_ && crcOk)) {
        if (t.type != want || t.typeRepeat != want)
            return MakeError(ErrorCode::BadStructure, forNid, where() + ": wrong page type");
        if (t.bid != ref.bid)
            return MakeError(ErrorCode::BadSignature, forNid, where() + ": page id in trailer is " + Hex(t.bid));
        if (t.sig != sig) return MakeError(ErrorCode::BadSignature, forNid, where() + ": page signature mismatch");
    }
    // Keeps the cache bounded; clearing it only costs recomputing CRCs later.
    if (verified_.size() > 65536) verified_.clear();
    if (crcOk) {
        verified_.insert(ref.ib);
        return p;
    }
    auto flipped = correctBits_ ? FindFlippedBit(p, t.size, t.crc) : std::nullopt;
    if (!flipped) return MakeError(ErrorCode::BadChecksum, forNid, where() + ": page CRC mismatch");
    // The flipped bit lies in the stored CRC itself, so the page bytes are sound as they stand.
    if (flipped->inCrc) {
        verified_.insert(ref.ib);
        return p;
    }
    // The copy is heap-held and never erased, so its data pointer, and any entry pointers handed
    // out, stay valid when the map rehashes.
    auto copy = std::make_unique<std::vector<uint8_t>>(p, p + h_.PageSize());
    (*copy)[flipped->byte] ^= flipped->mask;
    return corrected_.emplace(ref.ib, std::move(copy)).first->second->data();
}

Result<BTreePage> BTrees::ReadPage(const BlockRef& ref, PageType type, int expectedLevel, Nid forNid) const {
    auto where = [&] {
        return std::string(type == PageType::NodeBTree ? "node B-tree page " : "block B-tree page ") + Hex(ref.bid) +
               " at " + Hex(ref.ib);
    };
    const size_t pageSize = h_.PageSize();
    // Subtraction keeps ref.ib plus pageSize from overflowing.
    if (ref.ib > file_.size() || file_.size() - ref.ib < pageSize)
        return MakeError(ErrorCode::OutOfRange, forNid, where() + " lies outside the file");
    // The hook hears of the read before the check, so pages that fail are reported too.
    if (readHook_) readHook_(ref.ib, pageSize);
    auto checked = CheckPage(ref, type, forNid);
    if (!checked) return checked.error();
    const uint8_t* p = *checked;

    size_t entriesSize;
    unsigned count, entrySize, level;
    // Count, entry size and level sit at fixed positions after the entry area; only the 4K format
    // has a 16-bit count.
    switch (h_.format) {
    case FileFormat::Ansi:
        entriesSize = 496;
        count = p[496], entrySize = p[498], level = p[499];
        break;
    case FileFormat::Unicode:
        entriesSize = 488;
        count = p[488], entrySize = p[490], level = p[491];
        break;
    case FileFormat::Unicode4K:
    default:
        entriesSize = 4056;
        count = Le16(p + 4056), entrySize = p[4060], level = p[4061];
        break;
    }

    const unsigned w = h_.Wide() ? 8 : 4;
    // Branch entries need three w-wide fields; block leaves need two plus 4 bytes; node leaves
    // need 32 or 16. For ANSI that is 12, 12 and 16 bytes.
    unsigned minEntry = level > 0 ? 3 * w : (type == PageType::BlockBTree ? 2 * w + 4 : (h_.Wide() ? 32 : 16));
    // The product is taken in size_t so it cannot wrap, and the entries must fit the entry area.
    if (entrySize < minEntry || size_t(count) * entrySize > entriesSize)
        return MakeError(ErrorCode::BadStructure, forNid, where() + ": impossible entry size or count");
    // A level above kMaxLevel is refused even when any level is accepted.
    if (level > kMaxLevel || (expectedLevel >= 0 && int(level) != expectedLevel))
        return MakeError(ErrorCode::TooDeep, forNid, where() + ": unexpected tree level " + std::to_string(level));
    return BTreePage{p, count, entrySize, level};
}

Result<const uint8_t*> BTrees::FindLeafEntry(PageType type, uint64_t key, Nid forNid) const {
    BlockRef ref = type == PageType::NodeBTree ? h_.nodeBTree : h_.blockBTree;
    const bool wide = h_.Wide();
    const unsigned w = wide ? 8 : 4;
    int expected = -1;
    // Each step demands a level one lower than the last, so a cycle in the tree fails ReadPage's
    // level check rather than looping.
    for (int step = 0; step <= kMaxLevel + 1; ++step) {
        auto page = ReadPage(ref, type, expected, forNid);
        if (!page) return page.error();
        const BTreePage& pg = *page;
        if (pg.level == 0) {
            // Binary search: entries are sorted by key.
            unsigned lo = 0, hi = pg.count;
            while (lo < hi) {
                unsigned mid = (lo + hi) / 2;
                uint64_t k = KeyOf(pg.entries + mid * pg.entrySize);
                // Node keys compare on their low 32 bits, the node id.
                if (type == PageType::NodeBTree) k &= 0xFFFFFFFFu;
                if (k == key) return pg.entries + mid * pg.entrySize;
                if (k < key) lo = mid + 1;
                else hi = mid;
            }
            return MakeError(
                ErrorCode::NotFound, forNid,
                std::string(type == PageType::NodeBTree ? "node " : "block ") + Hex(key) + " not in the B-tree");
        }
        // Last entry whose key is <= the key looked for.
        unsigned lo = 0, hi = pg.count;
        // Example: keys 10, 20, 30 and search key 25 give lo = 2, so the entry with key 20 is
        // followed. Search key 5 gives lo = 0.
        while (lo < hi) {
            unsigned mid = (lo + hi) / 2;
            uint64_t k = KeyOf(pg.entries + mid * pg.entrySize);
            if (type == PageType::NodeBTree) k &= 0xFFFFFFFFu;
            if (k <= key) lo = mid + 1;
            else hi = mid;
        }
        // The key is below every key on the page, so no child can hold it.
        if (lo == 0)
            return MakeError(
                ErrorCode::NotFound, forNid,
                std::string(type == PageType::NodeBTree ? "node " : "block ") + Hex(key) + " not in the B-tree");
        const uint8_t* e = pg.entries + (lo - 1) * pg.entrySize;
        ref = {LeN(e + w, wide), LeN(e + 2 * w, wide)};
        // Requires the child to be exactly one level lower.
        expected = int(pg.level) - 1;
    }
    return MakeError(ErrorCode::TooDeep, forNid, "B-tree deeper than allowed");
}

Result<BlockInfo> BTrees::FindBlock(Bid bid, Nid forNid) const {
    // Bit 0 is cleared, so both forms of an id find the same entry.
    bid &= ~Bid(1);
    auto e = FindLeafEntry(PageType::BlockBTree, bid, forNid);
    if (!e) return e.error();
    const bool wide = h_.Wide();
    const unsigned w = wide ? 8 : 4;
    const uint8_t* p = *e;
    // A block leaf holds the bid, then its offset at w, then a 16-bit stored size at 2w.
    return BlockInfo{bid, LeN(p + w, wide), Le16(p + 2 * w)};
}

// The node id and parent are 32-bit at offsets 0 and 3w; the data and subnode bids are w wide at w
// and 2w.
NodeRef BTrees::ParseNodeEntry(const uint8_t* e) const {
    const bool wide = h_.Wide();
    const unsigned w = wide ? 8 : 4;
    NodeRef r;
    r.nid = Le32(e);
    r.data = LeN(e + w, wide);
    r.subnodes = LeN(e + 2 * w, wide);
    r.parent = Le32(e + 3 * w);
    return r;
}

Result<NodeRef> BTrees::FindNode(Nid nid) const {
    auto e = FindLeafEntry(PageType::NodeBTree, nid, nid);
    if (!e) return e.error();
    return ParseNodeEntry(*e);
}

// Returns false to stop the whole walk: when the visitor asks, or when the shared page budget runs
// out. A damaged page is recorded and its siblings are still visited.
bool BTrees::VisitNodes(const BlockRef& ref, int level, const std::function<bool(const NodeRef&)>& visit,
                        std::vector<Error>* errors, size_t& budget) const {
    // Branches that share children could make the walk exponential; a sound
    // tree visits each page once, and there are no more pages than the file holds.
    if (budget == 0) {
        if (errors)
            errors->push_back(MakeError(ErrorCode::TooDeep, 0, "node B-tree visits more pages than the file holds"));
        return false;
    }
    --budget;
    auto page = ReadPage(ref, PageType::NodeBTree, level, 0);
    if (!page) {
        if (errors) errors->push_back(page.error());
        // true lets the caller carry on with the next sibling.
        return true;
    }
    const BTreePage& pg = *page;
    const bool wide = h_.Wide();
    const unsigned w = wide ? 8 : 4;
    for (unsigned i = 0; i < pg.count; ++i) {
        const uint8_t* e = pg.entries + i * pg.entrySize;
        if (pg.level == 0) {
            if (!visit(ParseNodeEntry(e))) return false;
        } else if (!VisitNodes({LeN(e + w, wide), LeN(e + 2 * w, wide)}, int(pg.level) - 1, visit, errors, budget)) {
            return false;
        }
    }
    return true;
}

void BTrees::ForEachNode(const std::function<bool(const NodeRef&)>& visit, std::vector<Error>* errors) const {
    // One budget is passed by reference through every recursion, so it bounds the pages read by
    // the whole walk.
    size_t budget = PageBudget();
    VisitNodes(h_.nodeBTree, -1, visit, errors, budget);
}

}  // namespace Talvex::Pst
