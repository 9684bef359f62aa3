// Heap-on-node: allocations addressed by HID inside a node's data blocks,
// and the B-tree-on-heap stored in such a heap.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/pst/ndb/ndb.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

using Hid = uint32_t;

inline bool IsHid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

class Heap {
public:
    Heap() = default;
    // Reads and checks the heap header in block 0 of `node`.
    static Result<Heap> Open(const Node& node);

    const Node& node() const { return node_; }
    uint8_t ClientSignature() const { return clientSig_; }
    Hid UserRoot() const { return userRoot_; }

    // The bytes of allocation `hid` (HID 0 gives an empty span). The span
    // points into `keep`, which holds the decoded block alive.
    Result<std::span<const uint8_t>> Get(Hid hid, BlockData& keep) const;

private:
    Node node_;
    uint8_t clientSig_ = 0;
    Hid userRoot_ = 0;
};

// A value addressed by an HNID: a heap allocation (HID) or a subnode's data.
// Values larger than `limit` are not read: `loaded` is false and `size` says
// how large they are.
struct HnidValue {
    std::string bytes;
    uint64_t size = 0;
    bool loaded = true;
};
Result<HnidValue> ReadHnid(const Heap& heap, uint32_t hnid, uint64_t limit);

// A B-tree-on-heap (sorted key -> data records).
class Bth {
public:
    Bth() = default;
    static Result<Bth> Open(const Heap& heap, Hid header);

    uint8_t KeySize() const { return cbKey_; }
    uint8_t DataSize() const { return cbEnt_; }
    // Visits every leaf record (key bytes, data bytes) in key order.
    Status ForEach(const std::function<void(std::span<const uint8_t> key, std::span<const uint8_t> data)>& visit) const;
    // Data of the record with `key` (key given little-endian as an integer).
    Result<std::vector<uint8_t>> Find(uint64_t key) const;

private:
    Status Walk(Hid hid, int level, size_t& budget,
                const std::function<void(std::span<const uint8_t>, std::span<const uint8_t>)>& visit) const;
    Heap heap_;
    uint8_t cbKey_ = 0, cbEnt_ = 0, levels_ = 0;
    Hid root_ = 0;
};

}  // namespace Talvex::Pst
