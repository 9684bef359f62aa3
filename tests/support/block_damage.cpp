/*
 * Produces damaged copies of PST files by inverting one run of bytes inside a chosen block or node
 * B-tree page. Each entry point opens the byte image in memory to find an offset. That offset is a
 * block by bid and nid, a node's data block, or the data block of a message or subnode picked by
 * index among the message nodes. InvertRunAt then damages 16 bytes past that offset and writes the
 * whole image to the target. NodeLeafPages walks the node B-tree by raw offsets from the header's
 * root. Lookup failures are non-fatal test failures, and the target path is still returned.
 */
#include "tests/support/block_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>

#include "platform/pst/ndb/header.h"
#include "tests/support/pst_damage.h"
#include "tests/support/temp_dir.h"

namespace Talvex::TestSupport {

namespace {

constexpr size_t kRunLength = 32;

// The shared generator's damage (one inverted run) 16 bytes into what lies
// at `ib`, so that it lands in the block's or page's own data.
std::string InvertRunAt(std::vector<uint8_t> bytes, const std::string& target, uint64_t ib) {
    // Both clamps keep the span inside the image: with 100 bytes and ib 90, first = min(106, 100)
    // = 100 and length = min(32, 0) = 0, so nothing is inverted but the file is still written.
    const size_t first = std::min<size_t>(ib + 16, bytes.size());
    const size_t length = std::min<size_t>(kRunLength, bytes.size() - first);
    // runLength equals the span's length, so the single run covers the whole span.
    Damage(std::span<uint8_t>(bytes).subspan(first, length),
           {.kind = DamageKind::InvertedRuns, .count = 1, .seed = 0, .runLength = length});
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return target;
}

uint64_t Le64At(const std::vector<uint8_t>& bytes, uint64_t at) {
    uint64_t v = 0;
    // Reads from byte at+7 down to byte at, shifting each in, so the byte at `at` ends lowest
    // (little-endian); bytes.at throws std::out_of_range past the end.
    for (int k = 7; k >= 0; --k) v = (v << 8) | bytes.at(at + static_cast<uint64_t>(k));
    return v;
}

// The node B-tree's pages of a Unicode file (512-byte pages): entries from
// the page's start, then their count (byte 488), size (490) and the page's
// level (491). A leaf entry starts with its node id, a branch entry with
// its key, followed by the child page's id and offset.
void CollectLeafPages(const std::vector<uint8_t>& bytes, uint64_t ib, int depth, std::vector<NodeLeafPage>& out) {
    // The depth limit stops the recursion, so a page whose child offset leads back to an ancestor
    // cannot recurse without end; a failed ASSERT returns only from this call.
    ASSERT_LT(depth, 8) << "node B-tree deeper than any file";
    ASSERT_LE(ib + 512, bytes.size());
    const unsigned count = bytes[ib + 488], size = bytes[ib + 490], level = bytes[ib + 491];
    if (level == 0) {
        NodeLeafPage leaf{ib, {}};
        // Entry i starts at ib + i * size and begins with its 8-byte node id; with size 24, entry
        // 2 starts at ib + 48.
        for (unsigned i = 0; i < count; ++i) leaf.nodes.push_back(static_cast<Pst::Nid>(Le64At(bytes, ib + i * size)));
        out.push_back(std::move(leaf));
        return;
    }
    // The child's offset lies 16 bytes into a branch entry, after the 8-byte key and the 8-byte
    // page id; with size 24, entry 1's child offset is read at ib + 40.
    for (unsigned i = 0; i < count; ++i) CollectLeafPages(bytes, Le64At(bytes, ib + i * size + 16), depth + 1, out);
}

}  // namespace

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string DamageBlock(std::vector<uint8_t> bytes, const std::string& target, Pst::Bid bid, Pst::Nid nid) {
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    EXPECT_TRUE(static_cast<bool>(ndb));
    auto block = (*ndb)->FindBlock(bid, nid);
    EXPECT_TRUE(static_cast<bool>(block));
    // When the block is not found, no file is written and the caller still gets the target path.
    if (!block) return target;
    return InvertRunAt(std::move(bytes), target, block->ib);
}

std::string DamageNode(std::vector<uint8_t> bytes, const std::string& target, Pst::Nid nid) {
    Pst::NodeRef node;
    {
        auto ndb = Pst::Ndb::OpenMemory(bytes);
        EXPECT_TRUE(static_cast<bool>(ndb));
        if (!ndb) return target;
        auto found = (*ndb)->FindNode(nid);
        EXPECT_TRUE(static_cast<bool>(found));
        if (!found) return target;
        node = *found;
    }
    return DamageBlock(std::move(bytes), target, node.data, node.nid);
}

std::vector<NodeLeafPage> NodeLeafPages(const std::vector<uint8_t>& bytes) {
    std::vector<NodeLeafPage> out;
    auto header = Pst::ParseHeader(bytes);
    EXPECT_TRUE(static_cast<bool>(header));
    if (!header) return out;
    // CollectLeafPages uses the fixed offsets of 512-byte pages, so other formats are refused.
    EXPECT_EQ(header->format, Pst::FileFormat::Unicode) << "only Unicode files with 512-byte pages";
    if (header->format != Pst::FileFormat::Unicode) return out;
    CollectLeafPages(bytes, header->nodeBTree.ib, 0, out);
    return out;
}

std::string DamagePage(std::vector<uint8_t> bytes, const std::string& target, uint64_t ib) {
    return InvertRunAt(std::move(bytes), target, ib);
}

std::vector<Pst::NodeRef> Messages(const Pst::Ndb& ndb) {
    std::vector<Pst::NodeRef> messages;
    ndb.ForEachNode([&](const Pst::NodeRef& ref) {
        // data != 0 leaves out message nodes that have no data block.
        if (Pst::TypeOfNid(ref.nid) == Pst::NidType::NormalMessage && ref.data != 0) messages.push_back(ref);
        return true;
    });
    return messages;
}

std::string DamageMessage(const std::string& source, const std::string& target, size_t index) {
    std::vector<uint8_t> bytes = ReadBytes(source);
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    EXPECT_TRUE(static_cast<bool>(ndb));
    auto messages = Messages(**ndb);
    EXPECT_GT(messages.size(), index);
    return DamageBlock(std::move(bytes), target, messages[index].data, messages[index].nid);
}

std::string DamageSubnode(const std::string& source, const std::string& target, Pst::NidType type, size_t index) {
    std::vector<uint8_t> bytes = ReadBytes(source);
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    EXPECT_TRUE(static_cast<bool>(ndb));
    for (const Pst::NodeRef& ref : Messages(**ndb)) {
        auto node = (*ndb)->OpenNode(ref);
        // When OpenNode fails, its error is wrapped in Subnodes' result type, so the check below
        // skips that message.
        auto subnodes = node ? node->Subnodes() : decltype(node->Subnodes())(node.error());
        if (!subnodes) continue;
        for (const Pst::NodeRef& sub : *subnodes) {
            // Within one message only the first subnode of the type counts; `index` counts
            // messages that have one, so index 1 picks the second such message.
            if (Pst::TypeOfNid(sub.nid) != type || sub.data == 0) continue;
            if (index-- == 0) return DamageBlock(std::move(bytes), target, sub.data, ref.nid);
            break;
        }
    }
    // Reached when fewer than index + 1 messages have a subnode of that type with data.
    ADD_FAILURE() << "no such subnode";
    return target;
}

}  // namespace Talvex::TestSupport
