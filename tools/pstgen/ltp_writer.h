// The lists-tables-properties layer of a PST writer: heaps on nodes, B-trees
// on heaps, property contexts and table contexts, with values too large for
// the heap moved to subnodes of the node being built.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/pstgen/ndb_writer.h"

namespace Talvex::PstGen {

constexpr size_t kMaxHeapItem = 3580;

// One property as stored: the tag and the bytes of its value (little-endian
// integers for fixed-size types, UTF-16LE text, packed multi-values).
struct RawProp {
    uint32_t tag = 0;
    std::string bytes;
};

class HeapBuilder {
public:
    // `wideHids`: 4K-page files give the page index 13 bits from bit 19.
    HeapBuilder(uint8_t clientSig, size_t pageSize, bool wideHids = false)
        : clientSig_(clientSig), pageSize_(pageSize), pageShift_(wideHids ? 19 : 16) {}
    uint32_t Allocate(const std::string& bytes);  // at most kMaxHeapItem bytes
    void SetUserRoot(uint32_t hid) { userRoot_ = hid; }
    std::vector<std::string> Pages() const;
    size_t PageCount() const { return pages_.size(); }
    uint8_t ClientSig() const { return clientSig_; }

private:
    static size_t HeaderSize(size_t page);
    uint8_t clientSig_;
    size_t pageSize_;
    unsigned pageShift_;
    uint32_t userRoot_ = 0;
    std::vector<std::vector<std::string>> pages_;
    std::vector<size_t> used_;
};

// The node under construction: its heap and subnodes.
class NodeBuilder {
public:
    NodeBuilder(NdbWriter& ndb, uint8_t clientSig) : ndb_(ndb), heap_(clientSig, ndb.MaxBlockData(), ndb.FourK()) {}
    HeapBuilder& Heap() { return heap_; }
    // HID for small values, a subnode NID for large ones.
    uint32_t StoreValue(const std::string& bytes);
    uint32_t AddSubnode(uint64_t bidData, uint64_t bidSub, uint32_t nid = 0);
    void AddSubnodeEntry(const SubnodeEntry& e) { subnodes_.push_back(e); }
    uint32_t NewSubnodeNid(uint32_t type) { return (nextIndex_++ << 5) | type; }
    // Writes the heap as the node's data and the subnode tree: {bidData, bidSub}.
    std::pair<uint64_t, uint64_t> Write();
    NdbWriter& Ndb() { return ndb_; }

private:
    NdbWriter& ndb_;
    HeapBuilder heap_;
    std::vector<SubnodeEntry> subnodes_;
    uint32_t nextIndex_ = 0x400;
};

// A BTH of sorted records (key ‖ data); returns the HID of its header.
uint32_t BuildBth(HeapBuilder& heap, uint8_t cbKey, uint8_t cbEnt, const std::vector<std::string>& records);

// Fills `node` as a property context of `props` (any order).
void BuildPropertyContext(NodeBuilder& node, std::vector<RawProp> props);

// A table: its columns (tags) and rows, each with its row id and cells.
struct TableRow {
    uint32_t rowId = 0;
    std::map<uint32_t, std::string> cells;  // tag -> stored bytes, as RawProp
};
void BuildTableContext(NodeBuilder& node, std::vector<uint32_t> columns, const std::vector<TableRow>& rows);

// Size of a fixed-size value kept in a table row (8, 4, 2, 1) or 0 for
// values stored by reference.
size_t FixedSize(uint32_t type);

}  // namespace Talvex::PstGen
