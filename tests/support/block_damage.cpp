#include "tests/support/block_damage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/pst/ndb/btree.h"

namespace Talvex::TestSupport {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string DamageBlock(std::vector<uint8_t> bytes, const std::string& target, Pst::Bid bid, Pst::Nid nid) {
    auto ndb = Pst::Ndb::OpenMemory(bytes);
    EXPECT_TRUE(static_cast<bool>(ndb));
    Pst::BTrees trees(bytes, (*ndb)->header());
    auto block = trees.FindBlock(bid, nid);
    EXPECT_TRUE(static_cast<bool>(block));
    for (uint64_t i = block->ib + 16; i < block->ib + 48 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return target;
}

std::vector<Pst::NodeRef> Messages(const Pst::Ndb& ndb) {
    std::vector<Pst::NodeRef> messages;
    ndb.ForEachNode([&](const Pst::NodeRef& ref) {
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
        auto subnodes = node ? node->Subnodes() : decltype(node->Subnodes())(node.error());
        if (!subnodes) continue;
        for (const Pst::NodeRef& sub : *subnodes) {
            if (Pst::TypeOfNid(sub.nid) != type || sub.data == 0) continue;
            if (index-- == 0) return DamageBlock(std::move(bytes), target, sub.data, ref.nid);
            break;
        }
    }
    ADD_FAILURE() << "no such subnode";
    return target;
}

}  // namespace Talvex::TestSupport
