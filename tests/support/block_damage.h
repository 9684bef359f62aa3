// Damaged copies of PST files for the tests of what a damaged item costs:
// the seeded generator's damage (pst_damage.h) aimed at one block of a
// message node or of one of its subnodes (attachments, values too large for
// the message's heap), where random damage would land anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pst/ndb/ndb.h"

namespace Talvex::TestSupport {

std::vector<uint8_t> ReadBytes(const std::string& path);
// Inverts 32 bytes inside block `bid` (of node `nid`) of `bytes`, written to
// `target`; returns `target`.
std::string DamageBlock(std::vector<uint8_t> bytes, const std::string& target, Pst::Bid bid, Pst::Nid nid);
// Damages the data block of node `nid` of `bytes` (as DamageBlock).
std::string DamageNode(std::vector<uint8_t> bytes, const std::string& target, Pst::Nid nid);
// The leaf pages of the node B-tree of a Unicode file, in key order: each
// the nodes it lists (their ids) and where it lies.
struct NodeLeafPage {
    uint64_t ib = 0;
    std::vector<Pst::Nid> nodes;
};
std::vector<NodeLeafPage> NodeLeafPages(const std::vector<uint8_t>& bytes);
// Inverts 32 bytes inside the page at `ib` of `bytes` (it then fails its
// CRC), written to `target`; returns `target`.
std::string DamagePage(std::vector<uint8_t> bytes, const std::string& target, uint64_t ib);
// The message nodes of a file that have data, in node order.
std::vector<Pst::NodeRef> Messages(const Pst::Ndb& ndb);
// Damages the data block of the `index`-th message node.
std::string DamageMessage(const std::string& source, const std::string& target, size_t index);
// Damages the data of the first subnode of that type of the `index`-th
// message that has one: an attachment's properties, or a value too large for
// its message's heap.
std::string DamageSubnode(const std::string& source, const std::string& target, Pst::NidType type, size_t index);

}  // namespace Talvex::TestSupport
