/*
 * Walks the node B-tree once, noting the offsets of pages that pass and the key range under each
 * page that fails. When any range is damaged, Recover takes leaf pages that a file scan finds
 * intact and the tree does not reach. For each node in a damaged range, it keeps the entry from
 * the newest such page. It drops a node when a newer page spanning its key lacks it. Recover then
 * checks that the blocks the entry names are current, via the block B-tree or else the allocation
 * map. Find answers from the recovered and rejected maps, falling back to the tree's own error.
 */
#include "platform/pst/internal/node_recovery.h"

#include <algorithm>
#include <set>

#include "platform/pst/internal/block_check.h"

namespace Talvex::Pst {
namespace {

constexpr uint64_t kNoKey = uint64_t(1) << 32;  // past every node id

// A node B-tree key: the node id in the entry's low 32 bits.
uint64_t NodeKey(uint64_t key) { return key & 0xFFFFFFFFu; }

}  // namespace

// visited_ is sorted so that Recover can binary-search it. The scan is built only when some page
// failed.
NodeRecovery::NodeRecovery(const BTrees& trees, const std::function<const FileScan&()>& scan) : trees_(trees) {
    size_t budget = trees.PageBudget();
    Walk(trees.NodeRoot(), -1, 0, kNoKey, budget);
    std::sort(visited_.begin(), visited_.end());
    if (TreeDamaged()) Recover(scan());
}

// [lo, hi) is the key range the parent's keys assign to this subtree; a failed page records
// exactly that range.
void NodeRecovery::Walk(const BlockRef& ref, int level, uint64_t lo, uint64_t hi, size_t& budget) {
    if (budget == 0) {
        damaged_.push_back(
            {lo, hi, MakeError(ErrorCode::TooDeep, 0, "node B-tree visits more pages than the file holds")});
        return;
    }
    --budget;
    auto page = trees_.ReadPage(ref, PageType::NodeBTree, level, 0);
    if (!page) {
        damaged_.push_back({lo, hi, page.error()});
        return;
    }
    visited_.push_back(ref.ib);
    if (page->level == 0) return;
    // Child i holds the keys from its own key up to the next child's.
    for (unsigned i = 0; i < page->count; ++i) {
        // Example: within [0, kNoKey) with keys 0x20 and 0x100, child 0 gets [0x20, 0x100) and
        // child 1 gets [0x100, kNoKey).
        const uint64_t childLo = std::max(lo, NodeKey(trees_.KeyAt(*page, i)));
        const uint64_t childHi = i + 1 < page->count ? std::min(hi, NodeKey(trees_.KeyAt(*page, i + 1))) : hi;
        // Repeated or out-of-order keys leave an empty range, which is skipped.
        if (childLo >= childHi) continue;
        Walk(trees_.ChildAt(*page, i), int(page->level) - 1, childLo, childHi, budget);
    }
}

const NodeRecovery::Range* NodeRecovery::RangeOf(Nid nid) const {
    for (const Range& r : damaged_)
        if (nid >= r.lo && nid < r.hi) return &r;
    return nullptr;
}

std::vector<Error> NodeRecovery::PageErrors() const {
    std::vector<Error> out;
    for (const Range& r : damaged_) out.push_back(r.why);
    return out;
}

void NodeRecovery::Recover(const FileScan& scan) {
    struct Candidate {
        Bid page;
        NodeRef entry;
    };
    struct Span {
        uint64_t first, last;
        Bid page;
    };
    std::map<Nid, Candidate> candidates;
    std::vector<Span> spans;
    for (const ScannedPage& sp : scan.NodePages()) {
        // Only leaf pages the tree does not reach can supply candidates.
        if (sp.level != 0 || std::binary_search(visited_.begin(), visited_.end(), sp.ref.ib)) continue;
        auto page = trees_.ReadPage(sp.ref, PageType::NodeBTree, 0, 0);
        if (!page || page->count == 0) continue;
        spans.push_back({NodeKey(trees_.KeyAt(*page, 0)), NodeKey(trees_.KeyAt(*page, page->count - 1)), sp.ref.bid});
        for (unsigned i = 0; i < page->count; ++i) {
            NodeRef entry = trees_.NodeAt(*page, i);
            if (!RangeOf(entry.nid)) continue;
            auto [it, added] = candidates.emplace(entry.nid, Candidate{sp.ref.bid, entry});
            // For an id found on several pages, the entry from the highest page id is kept.
            if (!added && it->second.page < sp.ref.bid) it->second = {sp.ref.bid, entry};
        }
    }
    // The newest page whose keys span a node decides: a newer copy of that
    // part of the tree without the node means it was deleted. A sweep over
    // the spans in key order keeps the ids of the pages spanning each key.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::multiset<std::pair<uint64_t, Bid>> open;  // (last key, page id) of spans begun
    std::multiset<Bid> openIds;
    size_t next = 0;
    for (const auto& [nid, c] : candidates) {
        while (next < spans.size() && spans[next].first <= nid) {
            open.insert({spans[next].last, spans[next].page});
            openIds.insert(spans[next].page);
            ++next;
        }
        // Spans ending below this id no longer cover it; what remains in openIds is every page
        // whose keys span the id.
        while (!open.empty() && open.begin()->first < nid) {
            openIds.erase(openIds.find(open.begin()->second));
            open.erase(open.begin());
        }
        // A newer spanning page lacks the node, so it is taken as deleted: neither recovered nor
        // rejected, and Find returns the tree's own error.
        if (!openIds.empty() && *openIds.rbegin() > c.page) continue;
        // Not null: candidates were only added for ids inside a damaged range.
        const Range* range = RangeOf(nid);
        std::string stale = Stale(c.entry, scan);
        if (stale.empty()) recovered_.emplace(nid, c.entry);
        else
            rejected_.emplace(nid, Unused{c.entry, MakeError(range->why.code, nid, range->why.message + "; " + stale)});
    }
}

std::string NodeRecovery::Stale(const NodeRef& node, const FileScan& scan) const {
    for (Bid bid : {node.data, node.subnodes}) {
        if (bid == 0) continue;
        std::string why = BlockStale(bid, scan);
        if (!why.empty()) return "an older copy of its entry names " + why;
    }
    return {};
}

// Empty when the block tree lists the block. A NotFound answer from that tree is final. Any other
// error falls back to the scanned copy and the allocation map.
std::string NodeRecovery::BlockStale(Bid bid, const FileScan& scan) const {
    auto listed = trees_.FindBlock(bid, 0);
    if (listed) return {};
    if (listed.error().code == ErrorCode::NotFound) return "block " + Hex(bid) + ", which the file has freed";
    auto found = scan.Block(bid);
    if (!found) return "block " + Hex(bid) + ", which cannot be found intact";
    auto allocated = scan.Allocated(found->ib, BlockFootprint(LayoutOf(trees_.Format()), found->storedSize));
    if (allocated == true) return {};
    if (allocated == false) return "block " + Hex(bid) + ", which lies in space the file has freed";
    return "block " + Hex(bid) + ", which cannot be confirmed current (" + listed.error().message + ")";
}

// Recovered first, then rejected with its reason, else the error the tree lookup gave.
Result<NodeRef> NodeRecovery::Find(Nid nid, const Error& lookup) const {
    if (auto it = recovered_.find(nid); it != recovered_.end()) return it->second;
    if (auto it = rejected_.find(nid); it != rejected_.end()) return it->second.why;
    return lookup;
}

}  // namespace Talvex::Pst
