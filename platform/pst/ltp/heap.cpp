/*
 * Reads a heap-on-node and the B-tree-on-heap stored in it from a node's data blocks. Heap::Open
 * checks the header in block 0 and keeps the node, client signature and user root. Get splits a
 * HID into a block number and a one-based index into that block's page map, and returns a span
 * into the decoded block that the caller keeps alive. ReadHnid reads either a heap allocation or a
 * subnode. Bth::Open reads its header through Get, and ForEach and Find walk the tree recursively,
 * fetching each tree node through Get again.
 */
#include "platform/pst/ltp/heap.h"

#include <cstdio>

#include "platform/pst/internal/le.h"

namespace Talvex::Pst {

Result<Heap> Heap::Open(const Node& node) {
    if (node.BlockCount() == 0) return MakeError(ErrorCode::BadStructure, node.nid(), "heap has no data");
    auto b = node.Block(0);
    if (!b) return b.error();
    const std::vector<uint8_t>& d = **b;
    // Block 0 must hold at least 12 bytes: the signature byte at offset 2, the client signature at
    // 3 and the user root HID at 4..7.
    if (d.size() < 12 || d[2] != 0xEC)
        return MakeError(ErrorCode::BadStructure, node.nid(), "not a heap (bad heap signature)");
    Heap h;
    h.node_ = node;
    h.clientSig_ = d[3];
    h.userRoot_ = Le32(&d[4]);
    return h;
}

Result<std::span<const uint8_t>> Heap::Get(Hid hid, BlockData& keep) const {
    // HID 0 stands for no allocation and gets an empty span before any block is read.
    if (hid == 0) return std::span<const uint8_t>();
    const Nid nid = node_.nid();
    // A HID has its low five bits clear; any other value is a subnode id, which only ReadHnid can
    // resolve.
    if ((hid & 0x1F) != 0) return MakeError(ErrorCode::BadStructure, nid, "heap id " + Hex(hid) + " is not a HID");
    const bool fourK = node_.ndb() && node_.ndb()->header().format == FileFormat::Unicode4K;
    // The 4K format has a 14-bit index and a block number above bit 19; the other formats have an
    // 11-bit index and a block number above bit 16. Example (non-4K): hid 0x00020040 gives index
    // (0x20040 >> 5) & 0x7FF = 2 and block 0x20040 >> 16 = 2.
    const unsigned index = fourK ? (hid >> 5) & 0x3FFF : (hid >> 5) & 0x7FF;
    const size_t block = fourK ? hid >> 19 : hid >> 16;
    // Indexes are one-based: allocation k lies between page map offsets k-1 and k, so index 0 has
    // no allocation.
    if (index == 0) return MakeError(ErrorCode::BadStructure, nid, "heap id " + Hex(hid) + " has index 0");
    if (block >= node_.BlockCount())
        return MakeError(ErrorCode::OutOfRange, nid,
                         "heap id " + Hex(hid) + " names heap page " + std::to_string(block) + " of " +
                             std::to_string(node_.BlockCount()));
    auto b = node_.Block(block);
    if (!b) return b.error();
    // The block goes into `keep` so the returned span stays valid after this call; the caller must
    // keep `keep` alive for as long as it uses the span.
    keep = *b;
    const std::vector<uint8_t>& d = *keep;
    if (d.size() < 2)
        return MakeError(ErrorCode::BadStructure, nid, "heap page " + std::to_string(block) + " too short");
    // The first two bytes of each page give the page map's offset. The map starts with a 16-bit
    // allocation count, and its offset table begins at map+4.
    size_t map = Le16(d.data());
    if (map + 4 > d.size())
        return MakeError(ErrorCode::OutOfRange, nid,
                         "heap page " + std::to_string(block) + ": page map outside the page");
    unsigned count = Le16(&d[map]);
    // The table holds count+1 offsets, each allocation ending where the next begins, so count
    // allocations need (count+1)*2 bytes.
    if (map + 4 + (size_t(count) + 1) * 2 > d.size())
        return MakeError(ErrorCode::OutOfRange, nid,
                         "heap page " + std::to_string(block) + ": page map runs past the page");
    if (index > count)
        return MakeError(ErrorCode::OutOfRange, nid,
                         "heap id " + Hex(hid) + ": page has only " + std::to_string(count) + " allocations");
    // Example: offsets {12, 20, 36} and index 2 give bytes 20..35, a 16-byte allocation.
    size_t start = Le16(&d[map + 4 + (index - 1) * 2]);
    size_t end = Le16(&d[map + 4 + index * 2]);
    // An allocation may not run backwards or reach into the page map.
    if (start > end || end > map)
        return MakeError(ErrorCode::OutOfRange, nid, "heap id " + Hex(hid) + ": allocation bounds are impossible");
    return std::span<const uint8_t>(d.data() + start, end - start);
}

// HNID 0 gives an empty value. A HID gives a copy of the allocation. Any other HNID is a subnode,
// read whole unless it is larger than `limit`; in that case only its size is set and loaded is
// false.
Result<HnidValue> ReadHnid(const Heap& heap, uint32_t hnid, uint64_t limit) {
    HnidValue v;
    if (hnid == 0) return v;
    if (IsHid(hnid)) {
        BlockData keep;
        auto bytes = heap.Get(hnid, keep);
        if (!bytes) return bytes.error();
        v.bytes.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        v.size = bytes->size();
        return v;
    }
    auto sub = heap.node().Subnode(hnid);
    if (!sub) return sub.error();
    v.size = sub->Size();
    if (v.size > limit) {
        v.loaded = false;
        return v;
    }
    // Read straight into the value: no intermediate copy of a body.
    v.bytes.resize(static_cast<size_t>(v.size));
    auto n = sub->Read(0, {reinterpret_cast<uint8_t*>(v.bytes.data()), v.bytes.size()});
    if (!n) return n.error();
    // The value is trimmed to the count Read returns.
    v.bytes.resize(*n);
    return v;
}

Result<Bth> Bth::Open(const Heap& heap, Hid header) {
    BlockData keep;
    auto h = heap.Get(header, keep);
    if (!h) return h.error();
    const Nid nid = heap.node().nid();
    // The header allocation holds at least 8 bytes: a type byte, the key size, the entry size, the
    // level count and a 32-bit root HID.
    if (h->size() < 8 || (*h)[0] != 0xB5)
        return MakeError(ErrorCode::BadStructure, nid, "B-tree-on-heap header is damaged");
    Bth t;
    t.heap_ = heap;
    t.cbKey_ = (*h)[1];
    t.cbEnt_ = (*h)[2];
    t.levels_ = (*h)[3];
    t.root_ = Le32(h->data() + 4);
    // Only 2-, 4-, 8- or 16-byte keys, 1 to 32 data bytes and at most 8 levels pass, so Walk never
    // sees other record sizes.
    if (!(t.cbKey_ == 2 || t.cbKey_ == 4 || t.cbKey_ == 8 || t.cbKey_ == 16) || t.cbEnt_ < 1 || t.cbEnt_ > 32 ||
        t.levels_ > 8)
        return MakeError(ErrorCode::BadStructure, nid, "B-tree-on-heap header has impossible sizes");
    return t;
}

// At level > 0 each record is a key and a 4-byte child HID, and the child is walked at level-1. At
// level 0 each record is a key and cbEnt_ data bytes, passed to `visit`. `budget` is shared by the
// whole recursion and drops by one per tree node, so a cyclic or oversized tree ends with TooDeep.
Status Bth::Walk(Hid hid, int level, size_t& budget,
                 const std::function<void(std::span<const uint8_t>, std::span<const uint8_t>)>& visit) const {
    const Nid nid = heap_.node().nid();
    if (budget == 0)
        return MakeError(ErrorCode::TooDeep, nid, "B-tree-on-heap visits more allocations than the heap holds");
    --budget;
    BlockData keep;
    auto a = heap_.Get(hid, keep);
    if (!a) return a.error();
    // Example: 2-byte keys and 6-byte data give 8-byte leaf records and 6-byte index records.
    const size_t rec = cbKey_ + (level > 0 ? 4 : cbEnt_);
    if (a->size() % rec != 0)
        return MakeError(ErrorCode::BadStructure, nid, "B-tree-on-heap record area has a partial record");
    for (size_t off = 0; off < a->size(); off += rec) {
        const uint8_t* r = a->data() + off;
        if (level > 0) {
            if (Status s = Walk(Le32(r + cbKey_), level - 1, budget, visit); !s) return s;
        } else {
            visit({r, cbKey_}, {r + cbKey_, cbEnt_});
        }
    }
    return Ok{};
}

Status Bth::ForEach(const std::function<void(std::span<const uint8_t>, std::span<const uint8_t>)>& visit) const {
    // A root HID of 0 means an empty tree, and nothing is visited.
    if (root_ == 0) return Ok{};
    // Each allocation is visited once in a sound tree: at most 2048 per heap page.
    size_t budget = heap_.node().BlockCount() * 2048 + 1;
    // The root is walked at levels_, so a tree with levels_ 0 is a single leaf allocation.
    return Walk(root_, levels_, budget, visit);
}

// Scans every record instead of searching. Each key is read as a little-endian integer of at most
// 8 bytes, so 16-byte keys compare only their first 8. The first match wins and later equal keys
// are ignored.
Result<std::vector<uint8_t>> Bth::Find(uint64_t key) const {
    std::vector<uint8_t> found;
    bool hit = false;
    Status s = ForEach([&](std::span<const uint8_t> k, std::span<const uint8_t> d) {
        uint64_t v = 0;
        for (size_t i = 0; i < k.size() && i < 8; ++i) v |= uint64_t(k[i]) << (8 * i);
        if (!hit && v == key) {
            found.assign(d.begin(), d.end());
            hit = true;
        }
    });
    if (!s) return s.error();
    if (!hit)
        return MakeError(ErrorCode::NotFound, heap_.node().nid(), "key " + Hex(key) + " not in the B-tree-on-heap");
    return found;
}

}  // namespace Talvex::Pst
