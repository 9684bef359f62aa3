// A scan of the whole file for what still checks out on its own, for the
// times a B-tree page on the way to a node or block fails its check: every
// block whose trailer (size, id, signature from its offset) and CRC match,
// every node B-tree page that passes the page checks, and which pages of the
// allocation map pass theirs. Nothing that fails a check of its own is
// listed. A block id names one block for the life of a file, so a block the
// scan finds is the block that id names wherever it lies; a page found this
// way may be an older copy the file no longer uses, which is why pages are
// only listed here and judged by the node recovery.
//
// Made once, on first need: an intact file never pays for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/pst/internal/block_check.h"
#include "platform/pst/internal/btree.h"
#include "platform/pst/ndb/header.h"

namespace Talvex::Pst {

struct ScannedPage {
    BlockRef ref;
    unsigned level = 0;
};

class FileScan {
public:
    // `touched` is told of the bytes read (offset and size), as the file's block reads are.
    FileScan(std::span<const uint8_t> file, const Header& header, const BTrees& trees, const BlockChecks& checks,
             const std::function<void(uint64_t, size_t)>& touched);

    // Where the block is stored; nullopt when no copy checks out, or when
    // two copies that check out differ.
    std::optional<BlockInfo> Block(Bid bid) const;
    size_t BlockCount() const { return blocks_.size(); }
    // Node B-tree pages that pass the page checks, in file order.
    const std::vector<ScannedPage>& NodePages() const { return nodePages_; }
    // Whether the allocation map marks all of [ib, ib + size) as in use;
    // nullopt when it cannot say: the header that says whether the map is
    // valid failed its check or says it is not, the map page is damaged, or
    // the format's map is not known (4K pages).
    std::optional<bool> Allocated(uint64_t ib, uint64_t size) const;

private:
    void ScanBlocks(const BlockChecks& checks, const std::function<void(uint64_t, size_t)>& touched);
    void ScanNodePages(const BTrees& trees);
    bool MapPageIntact(size_t index, bool correctBits);
    // A block's stored bytes, corrected where its check corrects them.
    std::vector<uint8_t> StoredBytes(const BlockInfo& b, const BlockChecks& checks) const;

    std::span<const uint8_t> file_;
    const Header& h_;
    std::unordered_map<Bid, BlockInfo> blocks_;
    std::vector<ScannedPage> nodePages_;
    std::vector<int8_t> mapPages_;                                // per allocation-map page: 1 intact, 0 damaged
    std::unordered_map<size_t, std::vector<uint8_t>> mapCopies_;  // corrected map pages
};

}  // namespace Talvex::Pst
