// Pages and the two B-trees of the node database (node B-tree: NID -> node
// entry; block B-tree: BID -> file offset and size). Every page is checked
// (type, id, signature, CRC, entry counts) before use, and a descent must
// lose one level per step, so a damaged tree can neither overrun nor loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/header.h"
#include "platform/pst/ndb/ndb.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

enum class PageType : uint8_t { BlockBTree = 0x80, NodeBTree = 0x81 };

// The trailer of a page; `size` is the bytes before it, which its CRC covers.
struct PageTrailer {
    size_t size;
    uint8_t type, typeRepeat;
    uint16_t sig;
    uint32_t crc;
    uint64_t bid;
};

struct BTreePage {
    const uint8_t* entries = nullptr;
    unsigned count = 0;
    unsigned entrySize = 0;
    unsigned level = 0;
};

class BTrees {
public:
    // `correctBits`: a page whose CRC mismatch is one flipped bit is
    // corrected (see FindFlippedBit) and read from a corrected copy.
    BTrees(std::span<const uint8_t> file, const Header& header, bool verifyChecksums = true, bool correctBits = true)
        : file_(file), h_(header), verifyChecksums_(verifyChecksums), correctBits_(correctBits) {}

    Result<BlockInfo> FindBlock(Bid bid, Nid forNid) const;
    Result<NodeRef> FindNode(Nid nid) const;
    void ForEachNode(const std::function<bool(const NodeRef&)>& visit, std::vector<Error>* errors) const;
    // A checked B-tree page; `expectedLevel` < 0 accepts any level.
    Result<BTreePage> ReadPage(const BlockRef& ref, PageType type, int expectedLevel, Nid forNid) const;
    // The page at `ib` as its own trailer names it (type and id), for a
    // scan that has no reference to the page; nullopt when the trailer is
    // of another type. ReadPage then checks the page.
    std::optional<BlockRef> PageRefAt(uint64_t ib, PageType type) const;
    // Entry `i` of a checked page: its key, the child a branch entry points
    // at, the node a node B-tree leaf entry describes.
    uint64_t KeyAt(const BTreePage& page, unsigned i) const;
    BlockRef ChildAt(const BTreePage& page, unsigned i) const;
    NodeRef NodeAt(const BTreePage& page, unsigned i) const;
    const BlockRef& NodeRoot() const { return h_.nodeBTree; }
    FileFormat Format() const { return h_.format; }
    // Pages a walk may read: no sound tree has more than the file holds.
    size_t PageBudget() const { return file_.size() / h_.PageSize() + 1; }
    // Told the offset and size of every page read, as the file's block reads are.
    void SetReadHook(std::function<void(uint64_t, size_t)> hook) { readHook_ = std::move(hook); }

private:
    Result<const uint8_t*> FindLeafEntry(PageType type, uint64_t key, Nid forNid) const;
    bool VisitNodes(const BlockRef& ref, int level, const std::function<bool(const NodeRef&)>& visit,
                    std::vector<Error>* errors, size_t& budget) const;
    NodeRef ParseNodeEntry(const uint8_t* e) const;
    uint64_t KeyOf(const uint8_t* e) const;
    PageTrailer TrailerOf(const uint8_t* page) const;
    // The page's bytes once checked: in the file, or a corrected copy.
    Result<const uint8_t*> CheckPage(const BlockRef& ref, PageType type, Nid forNid) const;

    std::span<const uint8_t> file_;
    const Header& h_;
    bool verifyChecksums_;
    bool correctBits_;
    std::function<void(uint64_t, size_t)> readHook_;
    // Offsets of pages whose CRC has been checked: every lookup passes the
    // same few pages near the root.
    mutable std::mutex verifiedMutex_;
    mutable std::unordered_set<uint64_t> verified_;
    // Corrected copies of pages with one flipped bit, by offset; few, and
    // kept so that entries handed out stay valid.
    mutable std::unordered_map<uint64_t, std::unique_ptr<std::vector<uint8_t>>> corrected_;
};

}  // namespace Talvex::Pst
