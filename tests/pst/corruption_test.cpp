// Damaged copies of a real file: the reader never crashes; the file is either
// refused with a clear error, or opens and the damaged objects fail with an
// error naming their node while everything else stays readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>

#include "platform/pst/internal/btree.h"
#include "platform/pst/internal/le.h"
#include "platform/pst/ndb/crypt.h"
#include "tests/pst/pst_builder.h"
#include "tests/pst/store_items.h"
#include "tests/pst/test_util.h"

namespace Talvex::PstTest {
namespace {

using namespace Talvex::Pst;

constexpr Nid kMessage = 0x200144;  // Inbox "Multiple attachments" in outlook-sample.pst

const Bytes& Original() {
    static const Bytes file = ReadFile(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    return file;
}

BlockInfo BlockOf(const Bytes& file, Bid bid) {
    auto h = ParseHeader(file);
    BTrees trees(file, *h);
    return trees.FindBlock(bid, 0).value();
}

NodeRef NodeOf(const Bytes& file, Nid nid) {
    auto h = ParseHeader(file);
    BTrees trees(file, *h);
    return trees.FindNode(nid).value();
}

// The node B-tree page that holds `nid` at `level` (0 = leaf).
BlockRef NodePageOf(const Bytes& file, Nid nid, unsigned level) {
    auto h = ParseHeader(file);
    BTrees trees(file, *h);
    BlockRef ref = h->nodeBTree;
    for (;;) {
        auto page = trees.ReadPage(ref, PageType::NodeBTree, -1, 0).value();
        if (page.level == level) return ref;
        const uint8_t* chosen = page.entries;
        for (unsigned i = 0; i < page.count; ++i)
            if (Le64(page.entries + i * page.entrySize) <= nid) chosen = page.entries + i * page.entrySize;
        ref = {Le64(chosen + 8), Le64(chosen + 16)};
    }
}

// Rewrites the decrypted contents of a data block, keeping its CRC valid, so
// that the damage reaches the structure inside it.
void EditBlock(Bytes& file, Bid bid, const std::function<void(uint8_t*, size_t)>& edit) {
    BlockInfo b = BlockOf(file, bid);
    PermuteDecode(&file[b.ib], b.storedSize);
    edit(&file[b.ib], b.storedSize);
    PermuteEncode(&file[b.ib], b.storedSize);
    FixBlockCrc(file, b.ib, b.storedSize, FileFormat::Unicode);
}

struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* refusedWith;    // non-null: Open must fail with this text
    const char* failsWith;      // else: the dump, the header's notes or the tree's damage name this; null: no failure
    bool messageStillReadable;  // kMessage is read, and read as it was
    int lost = 0;               // items of the file lost, each named; -1: not counted
    // The failure that text names carries this code and node (a header note
    // has none; it is a line of text).
    std::optional<ErrorCode> code = std::nullopt;
    Nid node = 0;
};

// The failure whose text holds `named`, among those Open, the node B-tree or
// reading every object returned, matched by its code and node.
void ExpectFailure(const Case& c, const std::vector<Error>& failures) {
    if (!c.code) return;
    const std::string named = c.refusedWith ? c.refusedWith : c.failsWith;
    const auto found = std::find_if(failures.begin(), failures.end(),
                                    [&](const Error& e) { return e.ToString().find(named) != std::string::npos; });
    ASSERT_NE(found, failures.end()) << named;
    EXPECT_EQ(ErrorCodeName(found->code), std::string(ErrorCodeName(*c.code))) << found->ToString();
    EXPECT_EQ(Hex(found->nid), Hex(c.node)) << found->ToString();
}

// The header's notes, the node B-tree's damage and every object as text;
// the failures among them also into `failures`.
std::string Problems(const Store& store, std::vector<Error>& failures) {
    std::string text;
    for (const auto& w : store.ndb().header().warnings) text += "note " + w + "\n";
    for (const auto& e : store.ndb().TreeDamage()) {
        text += "tree " + e.ToString() + "\n";
        failures.push_back(e);
    }
    return text + DumpStore(store, &failures);
}

const Case kCases[] = {
    {"FlippedBitsInDataBlock", [](Bytes& f) { f[BlockOf(f, NodeOf(f, kMessage).data).ib + 40] ^= 0x11; }, nullptr,
     "node 0x200144: block", false, 1, ErrorCode::BadChecksum, kMessage},
    // One flipped bit is found by the CRC and corrected.
    {"OneFlippedBitInDataBlock", [](Bytes& f) { f[BlockOf(f, NodeOf(f, kMessage).data).ib + 40] ^= 0x10; }, nullptr,
     nullptr, true},
    // The page holding the message's entry is lost; this file keeps an older
    // copy of it whose blocks the block B-tree still lists. Another message
    // of that copy has changed since: its entry names a block the file has
    // freed, and it is lost, by name.
    {"FlippedBitsInNodeBTreeLeaf", [](Bytes& f) { f[NodePageOf(f, kMessage, 0).ib + 5] ^= 0x03; }, nullptr,
     "node 0x200204: node B-tree page 0x3474 at 0x13F600: page CRC mismatch; an older copy of its entry names block "
     "0x3568, which the file has freed",
     true, 1, ErrorCode::BadChecksum, 0x200204},
    {"OneFlippedBitInNodeBTreeLeaf", [](Bytes& f) { f[NodePageOf(f, kMessage, 0).ib + 5] ^= 0x01; }, nullptr, nullptr,
     true},
    // The header's roots lead to pages that carry their ids; its encryption
    // method is found by decoding the store's block.
    {"FlippedBitsInHeader", [](Bytes& f) { f[300] ^= 0x41; }, nullptr, "header checksum mismatch", true},
    {"FlippedBitsInHeaderEncryption", [](Bytes& f) { f[513] ^= 0x03; }, nullptr, "header checksum mismatch", true},
    {"OneFlippedBitInHeader", [](Bytes& f) { f[300] ^= 0x40; }, nullptr, "one flipped bit corrected", true},
    {"TruncatedToHeader", [](Bytes& f) { f.resize(400); }, "file shorter than a header", nullptr, false, -1,
     ErrorCode::NotPst, 0},
    // The B-trees of this file lie behind its data; older copies of their
    // pages before the cut still lead to what verifies.
    {"TruncatedInsideAMessage", [](Bytes& f) { f.resize(BlockOf(f, NodeOf(f, kMessage).data).ib + 10); }, nullptr,
     "B-tree root: node B-tree page", false, -1},
    {"NodeBTreeBranchPointsToItself",
     [](Bytes& f) {
         BlockRef root = ParseHeader(f)->nodeBTree;
         // Last branch entry (covering the messages) -> the root page itself.
         unsigned count = f[root.ib + 488];
         uint8_t* e = &f[root.ib + (count - 1) * 24];
         for (int k = 0; k < 8; ++k) e[8 + k] = uint8_t(root.bid >> (8 * k)), e[16 + k] = uint8_t(root.ib >> (8 * k));
         FixPageCrc(f, root.ib, FileFormat::Unicode);
     },
     nullptr, "unexpected tree level", true, 0, ErrorCode::TooDeep, 0},
    {"BlockOffsetOutOfRange",
     [](Bytes& f) {
         Bid bid = NodeOf(f, kMessage).data;
         auto h = ParseHeader(f);
         BTrees trees(f, *h);
         // Find the block B-tree leaf entry and point it past the end.
         BlockRef ref = h->blockBTree;
         for (;;) {
             auto page = trees.ReadPage(ref, PageType::BlockBTree, -1, 0).value();
             const uint8_t* chosen = page.entries;
             for (unsigned i = 0; i < page.count; ++i)
                 if (Le64(page.entries + i * page.entrySize) <= (bid & ~Bid(1)))
                     chosen = page.entries + i * page.entrySize;
             if (page.level == 0) {
                 size_t at = size_t(chosen - f.data()) + 8;
                 for (int k = 0; k < 8; ++k) f[at + k] = uint8_t(0x7FFFFFFF0000ull >> (8 * k));
                 FixPageCrc(f, ref.ib, FileFormat::Unicode);
                 return;
             }
             ref = {Le64(chosen + 8), Le64(chosen + 16)};
         }
     },
     nullptr, "lies outside the file", false, 1, ErrorCode::OutOfRange, kMessage},
    {"BrokenHeapPageMap",
     [](Bytes& f) { EditBlock(f, NodeOf(f, kMessage).data, [](uint8_t* p, size_t) { p[0] = 0xF0, p[1] = 0x1F; }); },
     nullptr, "node 0x200144: heap page 0: page map outside the page", false, 1, ErrorCode::OutOfRange, kMessage},
    {"HeapAllocationsOutOfOrder",
     [](Bytes& f) {
         EditBlock(f, NodeOf(f, kMessage).data, [](uint8_t* p, size_t) {
             size_t map = Le16(p);
             p[map + 6] = 0xFF, p[map + 7] = 0x7F;  // end of allocation 1 far past the map
         });
     },
     nullptr, "allocation bounds are impossible", false, 1, ErrorCode::OutOfRange, kMessage},
    {"TableRowCountBeyondRowData",
     [](Bytes& f) {
         // Inbox contents table: claim a larger row size than the matrix holds.
         EditBlock(f, NodeOf(f, 0x804E).data, [](uint8_t* p, size_t) {
             size_t map = Le16(p);
             size_t tcinfo = Le16(p + map + 4);  // allocation 1 starts here
             p[tcinfo + 8] = 0xF0, p[tcinfo + 9] = 0x0F;
         });
     },
     nullptr, "node 0x804E", true, 0, ErrorCode::BadStructure, 0x804E},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const StoreItems& OriginalItems() {
    static const StoreItems items = ReadStoreItems(Original());
    return items;
}

class Damaged : public ::testing::TestWithParam<Case> {};

TEST_P(Damaged, FailsOnlyWhereDamaged) {
    const Case& c = GetParam();
    Bytes file = Original();
    ASSERT_FALSE(file.empty());
    c.damage(file);
    auto ndb = Ndb::OpenMemory(file);
    if (c.refusedWith) {
        ASSERT_FALSE(ndb);
        EXPECT_NE(ndb.error().ToString().find(c.refusedWith), std::string::npos) << ndb.error().ToString();
        ExpectFailure(c, {ndb.error()});
        return;
    }
    ASSERT_TRUE(ndb) << ndb.error().ToString();
    if (file.size() < Original().size()) {
        ASSERT_FALSE((*ndb)->header().warnings.empty());
        EXPECT_NE((*ndb)->header().warnings[0].find("truncated"), std::string::npos);
    }
    auto store = Store::FromNdb(*ndb);
    ASSERT_TRUE(store) << store.error().ToString();
    std::vector<Error> failures;
    const std::string problems = Problems(*store, failures);
    if (c.failsWith) EXPECT_NE(problems.find(c.failsWith), std::string::npos) << problems.substr(0, 3000);
    else EXPECT_EQ(problems.find("FAILED"), std::string::npos) << problems.substr(0, 3000);
    if (c.failsWith) ExpectFailure(c, failures);
    // Whatever is read is read as it was: never an item changed.
    const StoreItems items = ReadStoreItems(*store);
    const ItemComparison compared = CompareItems(OriginalItems(), items);
    EXPECT_EQ(compared.changed + compared.extra, 0u);
    EXPECT_EQ(items.clean.count(kMessage) == 1, c.messageStillReadable);
    if (c.lost >= 0) {
        EXPECT_EQ(compared.intact + c.lost, compared.original);
        EXPECT_EQ(compared.unreported, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(All, Damaged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random damage behind the checksums reaches every parser; nothing may crash,
// hang or read outside the file (the fuzz target runs the same walk under
// the sanitizers).
TEST(DamagedAtRandom, NeverCrashes) {
    std::mt19937 rng(1234);
    OpenOptions noCrc;
    noCrc.verifyChecksums = false;
    size_t opened = 0, failedSomewhere = 0;
    for (int round = 0; round < 40; ++round) {
        Bytes file = Original();
        std::uniform_int_distribution<size_t> pos(0x4400, file.size() - 1);
        for (int k = 0; k < 20; ++k) file[pos(rng)] ^= uint8_t(1u << (rng() % 8));
        auto ndb = Ndb::OpenMemory(file, noCrc);
        if (!ndb) continue;
        auto store = Store::FromNdb(*ndb);
        if (!store) continue;
        ++opened;
        if (DumpStore(*store).find("FAILED") != std::string::npos) ++failedSomewhere;
    }
    EXPECT_GT(opened, 20u);
    EXPECT_GT(failedSomewhere, 0u);
}

}  // namespace
}  // namespace Talvex::PstTest
