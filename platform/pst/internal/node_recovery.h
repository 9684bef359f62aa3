// Node B-tree entries for the key ranges whose pages fail their checks.
//
// The tree itself stays the authority: a node it reaches through pages that
// pass their checks is taken from it, and a node it says is not there is
// not there. Only for the key range below a damaged page (known from its
// parent's keys; everything when the root is damaged) are entries taken
// from node B-tree pages a scan of the file finds intact. Such pages may be
// older copies the file has replaced, so an entry is used only when
//  - of all intact unreferenced pages whose keys span its node, the newest
//    (highest page id) holds it: a newer copy without it means the node was
//    deleted, and
//  - the blocks it names are current: the block B-tree lists them, or, where
//    that tree is damaged too, the allocation map marks them in use. An
//    older version of a node names blocks the file has since freed.
// An entry that fails these tests is not used and its node is reported with
// the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/pst/internal/btree.h"
#include "platform/pst/internal/file_scan.h"
#include "platform/pst/ndb/header.h"

namespace Talvex::Pst {

class NodeRecovery {
public:
    // Walks the tree once; `scan` is asked for only when the tree has
    // damaged pages.
    NodeRecovery(const BTrees& trees, const std::function<const FileScan&()>& scan);

    // Whether any node B-tree page failed its check.
    bool TreeDamaged() const { return !damaged_.empty(); }
    // The damaged pages, as errors naming them.
    std::vector<Error> PageErrors() const;
    // A node of a damaged range: its recovered entry, or why it cannot be
    // used; `lookup` is the error the tree gave for it.
    Result<NodeRef> Find(Nid nid, const Error& lookup) const;
    // Recovered entries, in key order.
    const std::map<Nid, NodeRef>& Recovered() const { return recovered_; }
    // Nodes found but not used: the entry found and why it is not used.
    struct Unused {
        NodeRef entry;
        Error why;
    };
    const std::map<Nid, Unused>& Rejected() const { return rejected_; }

private:
    struct Range {
        uint64_t lo, hi;  // keys [lo, hi)
        Error why;
    };
    void Walk(const BlockRef& ref, int level, uint64_t lo, uint64_t hi, size_t& budget);
    const Range* RangeOf(Nid nid) const;
    void Recover(const FileScan& scan);
    // Empty when current, else why not.
    std::string Stale(const NodeRef& node, const FileScan& scan) const;
    std::string BlockStale(Bid bid, const FileScan& scan) const;

    const BTrees& trees_;
    std::vector<Range> damaged_;
    std::vector<uint64_t> visited_;  // offsets of the tree's pages that passed
    std::map<Nid, NodeRef> recovered_;
    std::map<Nid, Unused> rejected_;
};

}  // namespace Talvex::Pst
