// What the PST store says of damage it read round: a folder whose own
// properties or contents table cannot be read is still opened and listed
// whole (its parent's row, the parent id each message carries), and the
// store names what was damaged, by node and reason, to the layers above,
// which would otherwise see a sound folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_store.h"
#include "platform/mapi/store_objects.h"
#include "platform/pst/pst.h"

namespace Talvex::Platform::Mapi {
namespace {

namespace P = Talvex::Pst;

const char* const kPst = TALVEX_FIXTURE_DIR "/conversion_mail.pst";

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The Inbox of the undamaged file, by the reader.
P::Nid InboxOf(const std::vector<uint8_t>& file) {
    auto store = P::Store::FromNdb(P::Ndb::OpenMemory(file).value()).value();
    auto top = store.IpmSubtree().value();
    const std::vector<P::Nid> children = top.SubfolderIds().value();
    for (P::Nid child : children) {
        auto folder = store.OpenFolder(child);
        if (folder && folder->DisplayName() == "Inbox") return child;
    }
    return 0;
}

// The stored bytes of a node's data block, zeroed: the block fails its CRC.
void ZeroDataOf(std::vector<uint8_t>& file, P::Nid nid) {
    auto ndb = P::Ndb::OpenMemory(file).value();
    const P::Bid data = ndb->FindNode(nid).value().data;
    const P::BlockInfo block = ndb->FindBlock(data, 0).value();
    std::fill_n(file.begin() + block.ib, block.storedSize, uint8_t(0));
}

class TempCopy {
public:
    explicit TempCopy(const std::vector<uint8_t>& bytes)
        : path_((std::filesystem::temp_directory_path() / ("mapi_damage_" + std::to_string(::getpid()) + ".pst"))
                    .string()) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TempCopy() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::shared_ptr<Folder> OpenFolderNode(MsgStore& store, P::Nid nid) {
    PropValue key;
    if (GetOneProp(store, PR_RECORD_KEY, key) != S_OK) return nullptr;
    uint32_t type = 0;
    std::shared_ptr<Unknown> object;
    if (store.OpenEntry(MakePstEntryId(key.s, nid), MAPI_BEST_ACCESS, type, object) != S_OK) return nullptr;
    return std::dynamic_pointer_cast<Folder>(object);
}

uint32_t ContentsCount(Folder& folder) {
    std::shared_ptr<Table> table;
    uint32_t count = 0;
    if (folder.GetContentsTable(MAPI_UNICODE, table) != S_OK || table->GetRowCount(0, count) != S_OK) return 0;
    return count;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

struct DamageCase {
    const char* name;
    std::function<P::Nid(const std::vector<uint8_t>&)> node;  // whose data block is destroyed
    bool storeLevel;                                          // named by the store (else by the Inbox)
};

const DamageCase kCases[] = {
    {"InboxContentsTable",
     [](const std::vector<uint8_t>& f) { return P::FolderTableNid(InboxOf(f), P::NidType::ContentsTable); }, false},
    {"InboxProperties", [](const std::vector<uint8_t>& f) { return InboxOf(f); }, false},
    {"StoreProperties", [](const std::vector<uint8_t>&) { return P::Nid(P::SpecialNid::MessageStore); }, true},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class ReadRoundDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ReadRoundDamage, IsNamedAndCostsNoItem) {
    const std::vector<uint8_t> clean = ReadBytes(kPst);
    ASSERT_FALSE(clean.empty());
    const P::Nid inbox = InboxOf(clean);
    ASSERT_NE(inbox, 0u);

    std::shared_ptr<MsgStore> sound;
    ASSERT_EQ(OpenPstStore(kPst, sound), S_OK);
    EXPECT_TRUE(DamageOfStore(*sound).empty()) << Joined(DamageOfStore(*sound));
    auto soundInbox = OpenFolderNode(*sound, inbox);
    ASSERT_TRUE(soundInbox);
    EXPECT_TRUE(DamageOfFolder(*soundInbox).empty()) << Joined(DamageOfFolder(*soundInbox));
    const uint32_t items = ContentsCount(*soundInbox);
    ASSERT_GT(items, 0u);

    std::vector<uint8_t> bytes = clean;
    const P::Nid damagedNode = GetParam().node(bytes);
    ZeroDataOf(bytes, damagedNode);
    TempCopy copy(bytes);
    std::shared_ptr<MsgStore> store;
    ASSERT_EQ(OpenPstStore(copy.path(), store), S_OK);
    auto folder = OpenFolderNode(*store, inbox);
    ASSERT_TRUE(folder);
    EXPECT_EQ(ContentsCount(*folder), items);

    const std::vector<std::string> named = GetParam().storeLevel ? DamageOfStore(*store) : DamageOfFolder(*folder);
    ASSERT_EQ(named.size(), 1u) << Joined(named);
    EXPECT_NE(named[0].find("node " + P::Hex(damagedNode)), std::string::npos) << named[0];
    EXPECT_NE(named[0].find("CRC mismatch"), std::string::npos) << named[0];
    // Named once, where it is: the other side stays quiet.
    const std::vector<std::string> other = GetParam().storeLevel ? DamageOfFolder(*folder) : DamageOfStore(*store);
    EXPECT_TRUE(other.empty()) << Joined(other);
}

INSTANTIATE_TEST_SUITE_P(All, ReadRoundDamage, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Talvex::Platform::Mapi
