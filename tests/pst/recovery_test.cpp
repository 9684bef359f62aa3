// Reading damaged files: what fails its own check is never used, so no item
// is ever read changed, and what the file still holds intact is found by
// the ways round the damage (one flipped bit corrected by its CRC, blocks
// found by a scan when the block B-tree is damaged, node entries from
// intact older pages, children by the parent id every node carries, a
// folder described by its parent's hierarchy row).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/pst/internal/btree.h"
#include "platform/pst/internal/le.h"
#include "tests/pst/store_items.h"
#include "tests/pst/test_util.h"
#include "tests/support/pst_damage.h"

namespace Talvex::PstTest {
namespace {

using namespace Talvex::Pst;
using TestSupport::DamageKind;
using TestSupport::DamageSpec;
using Bytes = std::vector<uint8_t>;

const Bytes& File(const std::string& path) {
    static std::map<std::string, Bytes> files;
    auto it = files.find(path);
    if (it == files.end()) it = files.emplace(path, ReadFile(path)).first;
    return it->second;
}

const StoreItems& ItemsOf(const std::string& path) {
    static std::map<std::string, StoreItems> items;
    auto it = items.find(path);
    if (it == items.end()) it = items.emplace(path, ReadStoreItems(File(path))).first;
    return it->second;
}

std::string Fixture(const char* name) { return std::string(TALVEX_FIXTURE_DIR "/") + name + ".pst"; }
std::string Shared(const char* name) { return std::string(TALVEX_TESTDATA_DIR "/pst/") + name + ".pst"; }

std::string Errors(const StoreItems& items) {
    std::string text;
    for (const auto& e : items.errors) text += e + "\n";
    return text.substr(0, 4000);
}

// ---------------------------------------------------------------------------
// Seeded damage over several files: every kind of damage the generator
// makes, a few seeds each. Whatever the damage, no item is read changed or
// made up, and a loss never goes without a word.

struct CopyCase {
    std::string file;
    DamageSpec spec;
};

std::vector<CopyCase> Copies() {
    std::vector<CopyCase> out;
    const std::vector<std::string> files = {
        Fixture("conversion_mail"), Fixture("conversion_edges"), Fixture("msg_kinds"), Fixture("pstgen_calendar"),
        Fixture("conversion_ansi"), Shared("outlook-sample"),    Shared("dist-list")};
    const DamageSpec kinds[] = {{DamageKind::InvertedRuns, 4, 0, 16, 0},
                                {DamageKind::BitFlips, 20, 0, 16, 0},
                                {DamageKind::BitFlips, 200, 0, 16, 0},
                                {DamageKind::ZeroedPages, 3, 0, 16, 0},
                                {DamageKind::Truncation, 1, 0, 16, 0}};
    for (const auto& file : files)
        for (DamageSpec spec : kinds)
            for (uint64_t seed : {101, 102}) {
                spec.seed = seed;
                out.push_back({file, spec});
            }
    return out;
}

std::string CopyName(const CopyCase& c) {
    std::string name = std::filesystem::path(c.file).stem().string() + "_" + TestSupport::DescribeDamage(c.spec);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class DamagedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(DamagedCopy, NoItemReadChangedAndNoLossUnsaid) {
    const CopyCase& c = GetParam();
    const StoreItems& original = ItemsOf(c.file);
    ASSERT_FALSE(original.clean.empty()) << c.file;
    Bytes copy = File(c.file);
    TestSupport::Damage(copy, c.spec);
    const StoreItems damaged = ReadStoreItems(copy);
    const ItemComparison compared = CompareItems(original, damaged);
    EXPECT_EQ(compared.changed, 0u) << Errors(damaged);
    EXPECT_EQ(compared.extra, 0u) << Errors(damaged);
    if (compared.intact < compared.original) {
        EXPECT_TRUE(!damaged.opened || !damaged.errors.empty()) << "items lost without an error";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedCopy, ::testing::ValuesIn(Copies()),
                         [](const auto& info) { return CopyName(info.param); });

// ---------------------------------------------------------------------------
// One flipped bit anywhere a check covers is found and corrected: the file
// reads as it was.

TEST(OneFlippedBit, AnywhereInTheFileIsCorrected) {
    const std::string path = Fixture("conversion_mail");
    const StoreItems& original = ItemsOf(path);
    const Bytes& file = File(path);
    for (uint64_t seed = 1; seed <= 150; ++seed) {
        Bytes copy = file;
        // Past the file's magic, which no checksum covers.
        TestSupport::Damage(copy, {DamageKind::BitFlips, 1, seed, 16, 4});
        const StoreItems damaged = ReadStoreItems(copy);
        const ItemComparison compared = CompareItems(original, damaged);
        ASSERT_EQ(compared.intact, compared.original) << "seed " << seed << "\n" << Errors(damaged);
    }
}

TEST(OneFlippedBit, CorrectionCanBeTurnedOff) {
    const std::string path = Fixture("conversion_mail");
    Bytes copy = File(path);
    auto ndb = Ndb::OpenMemory(copy);
    ASSERT_TRUE(ndb);
    auto ref = (*ndb)->FindNode(SpecialNid::MessageStore);
    ASSERT_TRUE(ref);
    BTrees trees(copy, (*ndb)->header());
    const BlockInfo block = trees.FindBlock(ref->data, 0).value();
    copy[block.ib + 3] ^= 0x04;
    OpenOptions strict;
    strict.correctSingleBitErrors = false;
    auto damaged = Ndb::OpenMemory(copy, strict);
    ASSERT_TRUE(damaged);
    auto node = (*damaged)->OpenNode(SpecialNid::MessageStore);
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->Block(0));
    auto corrected = Ndb::OpenMemory(copy);
    auto again = (*corrected)->OpenNode(SpecialNid::MessageStore);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Block(0));
}

// ---------------------------------------------------------------------------
// Structures destroyed outright (zeroed), one at a time, in files whose every
// item block is intact: each costs nothing, or only what it alone held.

// Offsets of the pages of one B-tree, by walking it in the undamaged file.
std::vector<uint64_t> TreePages(const Bytes& file, PageType type) {
    auto h = ParseHeader(file).value();
    BTrees trees(file, h);
    std::vector<uint64_t> pages;
    std::function<void(BlockRef, int)> walk = [&](BlockRef ref, int level) {
        auto page = trees.ReadPage(ref, type, level, 0);
        if (!page) return;
        pages.push_back(ref.ib);
        if (page->level > 0)
            for (unsigned i = 0; i < page->count; ++i) walk(trees.ChildAt(*page, i), int(page->level) - 1);
    };
    walk(type == PageType::NodeBTree ? h.nodeBTree : h.blockBTree, -1);
    return pages;
}

void ZeroPage(Bytes& file, uint64_t ib) { std::fill_n(file.begin() + ib, 512, uint8_t(0)); }

// The blocks of the block B-tree are found by their own trailers instead.
TEST(DestroyedStructure, EveryBlockBTreePageCostsNothing) {
    for (const std::string& path : {Fixture("conversion_mail"), Shared("outlook-sample")}) {
        const StoreItems& original = ItemsOf(path);
        const auto pages = TreePages(File(path), PageType::BlockBTree);
        ASSERT_GT(pages.size(), 2u) << path;
        for (uint64_t ib : pages) {
            Bytes copy = File(path);
            ZeroPage(copy, ib);
            const StoreItems damaged = ReadStoreItems(copy);
            const ItemComparison compared = CompareItems(original, damaged);
            EXPECT_EQ(compared.intact, compared.original) << path << " page " << Hex(ib) << "\n" << Errors(damaged);
        }
    }
}

// A real file keeps older copies of node B-tree pages: entries whose
// blocks are still current are taken from them; the others (changed since)
// are named, never read from their old blocks.
TEST(DestroyedStructure, NodeBTreePagesAreRecoveredFromOlderCopiesOrNamed) {
    const std::string path = Shared("outlook-sample");
    const StoreItems& original = ItemsOf(path);
    size_t recovered = 0, lost = 0;
    for (uint64_t ib : TreePages(File(path), PageType::NodeBTree)) {
        Bytes copy = File(path);
        ZeroPage(copy, ib);
        const StoreItems damaged = ReadStoreItems(copy);
        const ItemComparison compared = CompareItems(original, damaged);
        EXPECT_EQ(compared.changed + compared.extra, 0u) << Hex(ib);
        recovered += compared.intact;
        lost += compared.original - compared.intact;
    }
    EXPECT_GT(recovered, 10 * lost) << recovered << " read, " << lost << " lost";
}

// The node of a folder table, a folder, or the store, in an undamaged file.
Bid DataOf(const Bytes& file, Nid nid) {
    auto ndb = Ndb::OpenMemory(file).value();
    return ndb->FindNode(nid).value().data;
}

void ZeroBlock(Bytes& file, Bid bid) {
    auto h = ParseHeader(file).value();
    BTrees trees(file, h);
    const BlockInfo b = trees.FindBlock(bid, 0).value();
    std::fill_n(file.begin() + b.ib, b.storedSize, uint8_t(0));
}

Nid InboxOf(const Bytes& file) {
    auto ndb = Ndb::OpenMemory(file).value();
    auto store = Store::FromNdb(ndb).value();
    auto top = store.IpmSubtree();
    auto children = top ? top->SubfolderIds() : Result<std::vector<Nid>>(top.error());
    if (!children) return 0;
    for (Nid child : *children) {
        auto folder = store.OpenFolder(child);
        if (folder && folder->DisplayName() == "Inbox") return child;
    }
    return 0;
}

struct NodeCase {
    const char* name;
    std::function<Nid(const Bytes&)> node;  // whose data block is destroyed
};

const NodeCase kNodeCases[] = {
    // The Inbox's messages name the Inbox as their parent.
    {"InboxContentsTable", [](const Bytes& f) { return FolderTableNid(InboxOf(f), NidType::ContentsTable); }},
    // ... and so do the top folder's subfolders.
    {"TopFolderHierarchyTable",
     [](const Bytes& f) {
         auto store = Store::FromNdb(Ndb::OpenMemory(f).value()).value();
         return FolderTableNid(store.IpmSubtree()->nid(), NidType::HierarchyTable);
     }},
    // The Inbox's own properties: its parent's hierarchy row names it.
    {"InboxProperties", [](const Bytes& f) { return InboxOf(f); }},
    // The root folder's: it has no parent row, and is walked all the same.
    {"RootFolderProperties", [](const Bytes&) { return SpecialNid::RootFolder; }},
    // The store's: the top folder is the root's only folder.
    {"StoreProperties", [](const Bytes&) { return SpecialNid::MessageStore; }},
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class DestroyedNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(DestroyedNode, CostsNoItem) {
    const std::string path = Fixture("conversion_mail");
    const StoreItems& original = ItemsOf(path);
    Bytes copy = File(path);
    const Nid nid = GetParam().node(copy);
    ASSERT_NE(nid, 0u);
    ZeroBlock(copy, DataOf(copy, nid));
    auto ndb = Ndb::OpenMemory(copy);
    ASSERT_TRUE(ndb);
    auto store = Store::FromNdb(*ndb);
    ASSERT_TRUE(store) << store.error().ToString();
    const StoreItems damaged = ReadStoreItems(*store);
    const ItemComparison compared = CompareItems(original, damaged);
    EXPECT_EQ(compared.intact, compared.original) << Errors(damaged);
    // The damage itself is named.
    EXPECT_NE(Errors(damaged).find("node " + Hex(nid)), std::string::npos) << Errors(damaged);
    EXPECT_TRUE(store->IpmSubtree()) << store->IpmSubtree().error().ToString();
}

INSTANTIATE_TEST_SUITE_P(All, DestroyedNode, ::testing::ValuesIn(kNodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DestroyedNode, AFolderStandsInWithItsParentsRow) {
    const std::string path = Fixture("conversion_mail");
    Bytes copy = File(path);
    const Nid inbox = InboxOf(copy);
    ZeroBlock(copy, DataOf(copy, inbox));
    auto store = Store::FromNdb(Ndb::OpenMemory(copy).value()).value();
    auto folder = store.OpenFolder(inbox);
    ASSERT_TRUE(folder) << folder.error().ToString();
    ASSERT_TRUE(folder->Damage());
    EXPECT_EQ(folder->DisplayName(), "Inbox");
    EXPECT_TRUE(folder->Properties().IsStandIn());
    EXPECT_EQ(folder->ListMessages().ids.size(), ItemsOf(path).clean.size());
}

}  // namespace
}  // namespace Talvex::PstTest
