// Pages and the two B-trees of the node database (node B-tree: NID -> node
// entry; block B-tree: BID -> file offset and size). Every page is checked
// (type, id, signature, CRC, entry counts) before use, and a descent must
// lose one level per step, so a damaged tree can neither overrun nor loop.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_set>
#include <vector>

#include "platform/pst/ndb/header.h"
#include "platform/pst/ndb/ndb.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

enum class PageType : uint8_t { BlockBTree = 0x80, NodeBTree = 0x81 };

struct BlockInfo {
    Bid bid = 0;
    uint64_t ib = 0;
    uint32_t storedSize = 0;  // cb in the block B-tree
};

struct BTreePage {
    const uint8_t* entries = nullptr;
    unsigned count = 0;
    unsigned entrySize = 0;
    unsigned level = 0;
};

class BTrees {
public:
    BTrees(std::span<const uint8_t> file, const Header& header, bool verifyChecksums = true)
        : file_(file), h_(header), verifyChecksums_(verifyChecksums) {}

    Result<BlockInfo> FindBlock(Bid bid, Nid forNid) const;
    Result<NodeRef> FindNode(Nid nid) const;
    void ForEachNode(const std::function<bool(const NodeRef&)>& visit, std::vector<Error>* errors) const;
    // A checked B-tree page; `expectedLevel` < 0 accepts any level.
    Result<BTreePage> ReadPage(const BlockRef& ref, PageType type, int expectedLevel, Nid forNid) const;
    // Told the offset and size of every page read, as the file's block reads are.
    void SetReadHook(std::function<void(uint64_t, size_t)> hook) { readHook_ = std::move(hook); }

private:
    Result<const uint8_t*> FindLeafEntry(PageType type, uint64_t key, Nid forNid) const;
    bool VisitNodes(const BlockRef& ref, int level, const std::function<bool(const NodeRef&)>& visit,
                    std::vector<Error>* errors, size_t& budget) const;
    NodeRef ParseNodeEntry(const uint8_t* e) const;
    uint64_t KeyOf(const uint8_t* e) const;

    std::span<const uint8_t> file_;
    const Header& h_;
    bool verifyChecksums_;
    std::function<void(uint64_t, size_t)> readHook_;
    // Offsets of pages whose CRC has been checked: every lookup passes the
    // same few pages near the root.
    mutable std::mutex verifiedMutex_;
    mutable std::unordered_set<uint64_t> verified_;
};

}  // namespace Talvex::Pst
