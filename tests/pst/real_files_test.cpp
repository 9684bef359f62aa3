// The reader against the shared sample PSTs, compared with what Debian's
// pffexport finds in them (tests/pst/data/pffexport-expected.txt, written by
// tests/pst/pffexport_expected.py).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/pst.h"

namespace Talvex::Pst {
namespace {

struct Expected {
    bool refused = false;
    std::map<std::string, size_t> folderCounts;
    std::map<std::string, std::multiset<std::string>> items;  // folder -> "class|subject"
    std::multiset<std::string> skippedClasses;
    size_t unreadable = 0;
};

std::map<std::string, Expected> LoadExpected() {
    std::ifstream in(TALVEX_SOURCE_DIR "/tests/pst/data/pffexport-expected.txt");
    std::map<std::string, Expected> out;
    Expected* cur = nullptr;
    std::string folder, line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto sp = line.find(' ');
        std::string kind = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (kind == "file") cur = &out[rest];
        else if (kind == "refused") cur->refused = true;
        else if (kind == "folder") {
            auto bar = rest.rfind('|');
            folder = rest.substr(0, bar);
            cur->folderCounts[folder] = std::stoul(rest.substr(bar + 1));
        } else if (kind == "item") cur->items[folder].insert(rest);
        else if (kind == "skipped") cur->skippedClasses.insert(rest);
        else if (kind == "unreadable") cur->unreadable = std::stoul(rest);
    }
    return out;
}

std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\\\";
        else if (c == '\n') o += "\\n";
        else if (c == '\r') o += "\\r";
        else if (c == '|') o += "\\p";
        else o += c;
    }
    return o;
}

struct Seen {
    std::map<std::string, size_t> counts;
    std::map<std::string, std::multiset<std::string>> items;
    std::vector<std::string> errors;
};

// Walks the folder tree as pffexport names it: a folder whose name an
// earlier sibling already has is called FolderNNNNN after its position.
void Walk(const Store& store, Nid nid, const std::string& path, Seen& seen) {
    auto folder = store.OpenFolder(nid);
    ASSERT_TRUE(folder) << folder.error().ToString();
    // pffexport lists search folders but not their results (messages that
    // live in other folders).
    if (!path.empty() && folder->IsSearchFolder()) {
        seen.counts[path] = 0;
    } else if (!path.empty()) {
        // pffexport walks a folder's contents and its associated (FAI) items.
        for (auto list : {folder->MessageIds(), folder->AssociatedMessageIds()}) {
            ASSERT_TRUE(list) << list.error().ToString();
            seen.counts[path] += list->size();
            for (Nid m : *list) {
                auto msg = store.OpenMessage(m);
                if (!msg) {
                    seen.errors.push_back(msg.error().ToString());
                    continue;
                }
                std::string subject = msg->Properties().String(0x0037).value_or("");
                if (subject.size() >= 2 && subject[0] == '\x01') subject = subject.substr(2);
                seen.items[path].insert(Escape(msg->Properties().String(0x001A).value_or("")) + "|" + Escape(subject));
            }
        }
    }
    auto children = folder->SubfolderIds();
    ASSERT_TRUE(children) << children.error().ToString();
    std::set<std::string> names;
    for (size_t i = 0; i < children->size(); ++i) {
        auto child = store.OpenFolder((*children)[i]);
        ASSERT_TRUE(child) << child.error().ToString();
        std::string name = child->DisplayName();
        if (!names.insert(name).second) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "Folder%05u", unsigned(i + 1));
            name = buf;
        }
        Walk(store, (*children)[i], path.empty() ? name : path + "/" + name, seen);
    }
}

class SharedPst : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedPst, MatchesPffexport) {
    static const auto expected = LoadExpected();
    const std::string name = GetParam();
    ASSERT_TRUE(expected.count(name)) << "no expectations recorded for " << name;
    const Expected& e = expected.at(name);
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/" + name);
    if (e.refused) {
        // pffexport refuses it too; see BulkAddedFileIsRefusedWithReason.
        ASSERT_FALSE(store);
        return;
    }
    ASSERT_TRUE(store) << store.error().ToString();
    Seen seen;
    Walk(*store, SpecialNid::RootFolder, "", seen);
    EXPECT_TRUE(seen.errors.empty()) << seen.errors.front();

    std::set<std::string> ourFolders, theirFolders;
    for (const auto& [p, n] : seen.counts) ourFolders.insert(p);
    for (const auto& [p, n] : e.folderCounts) theirFolders.insert(p);
    EXPECT_EQ(ourFolders, theirFolders);

    // pffexport leaves out items of some classes ("skipped") and items it
    // cannot read; every other item must be the same, folder by folder.
    size_t ours = 0, theirs = 0;
    for (const auto& [path, count] : seen.counts) {
        ours += count;
        std::multiset<std::string> extra = seen.items[path];
        for (const auto& item : e.items.count(path) ? e.items.at(path) : std::multiset<std::string>()) {
            auto it = extra.find(item);
            EXPECT_NE(it, extra.end()) << path << ": pffexport has " << item;
            if (it != extra.end()) extra.erase(it);
        }
        for (const auto& item : extra) {
            std::string cls = item.substr(0, item.find('|'));
            bool skippedByPff = e.skippedClasses.count(cls) > 0;
            EXPECT_TRUE(skippedByPff || e.unreadable > 0) << path << ": only we have " << item;
        }
        if (extra.empty()) {
            EXPECT_EQ(count, e.folderCounts.count(path) ? e.folderCounts.at(path) : 0) << path;
        }
    }
    for (const auto& [path, count] : e.folderCounts) theirs += count;
    EXPECT_EQ(ours, theirs + e.skippedClasses.size() + e.unreadable);
}

INSTANTIATE_TEST_SUITE_P(All, SharedPst,
                         ::testing::Values("bulk-added.pst", "contacts-calendar.pst", "dist-list.pst", "empty.pst",
                                           "outlook-sample.pst", "password.pst", "personal-storage.pst",
                                           "sample-contacts.pst"),
                         [](const auto& info) {
                             std::string n = info.param.substr(0, info.param.find('.'));
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// bulk-added.pst is personal-storage.pst after a writer added items in place
// and stopped before committing its header: the allocation map is marked
// invalid, the header checksum was not rewritten, and the block B-tree root
// page the header names (0x138 at 0x7E00) now holds a half-written page
// (id 0x148, bad CRC). Nothing in the file leads to the new tree, so the
// reader refuses it and says why.
TEST(SharedPstFiles, BulkAddedFileIsRefusedWithReason) {
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/bulk-added.pst");
    ASSERT_FALSE(store);
    const std::string msg = store.error().ToString();
    EXPECT_NE(msg.find("block B-tree page 0x138"), std::string::npos) << msg;
    EXPECT_NE(msg.find("allocation map is marked invalid"), std::string::npos) << msg;
}

TEST(SharedPstFiles, PasswordProtectedStoreOpensAndSaysSo) {
    // pffinfo password.pst: "Password checksum: 0xe61eb50f"
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/password.pst");
    ASSERT_TRUE(store) << store.error().ToString();
    EXPECT_TRUE(store->Info().hasPassword);
    EXPECT_EQ(store->Info().passwordCrc, 0xE61EB50Fu);
    auto plain = Store::Open(TALVEX_TESTDATA_DIR "/pst/empty.pst");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->Info().hasPassword);
}

TEST(SharedPstFiles, EntryIdsRoundTripThroughTheRecordKey) {
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    ASSERT_TRUE(store);
    ASSERT_EQ(store->RecordKey().size(), 16u);
    auto top = store->IpmSubtree();
    ASSERT_TRUE(top) << top.error().ToString();
    EXPECT_EQ(top->nid(), 0x8022u);
    EXPECT_EQ(top->DisplayName(), "Top of Personal Folders");
    std::string id = store->EntryIdOf(0x200144);
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(store->NidOfEntryId(id), std::optional<Nid>(0x200144));
    id[10] ^= 1;  // another store's key
    EXPECT_EQ(store->NidOfEntryId(id), std::nullopt);
}

uint32_t ZlibCrc(const std::vector<uint8_t>& d) { return PstCrc(d.data(), d.size(), 0xFFFFFFFF) ^ 0xFFFFFFFF; }

// Attachment sizes and contents as pffexport wrote them:
//   pffexport -t OUT outlook-sample.pst
//   ls -l "OUT.export/Top of Personal Folders/Inbox/Message00001/Attachments"
//   -> 1_text file.txt 29 bytes, 2_Sunset.jpg 71189 bytes, 3_Blue hills.jpg 28521 bytes
//   python3 -c 'import zlib,sys; print("%08x" % zlib.crc32(open(sys.argv[1],"rb").read()))' FILE
//   -> 79ccfe7e, 6ee70413, 245a97a2
TEST(SharedPstFiles, AttachmentDataStreamsInPieces) {
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    ASSERT_TRUE(store);
    auto msg = store->OpenMessage(0x200144);
    ASSERT_TRUE(msg) << msg.error().ToString();
    EXPECT_EQ(msg->Properties().String(0x0037), std::optional<std::string>("\x01\x01Multiple attachments"));
    auto table = msg->AttachmentTable();
    ASSERT_TRUE(table && *table);
    ASSERT_EQ((*table)->RowCount(), 3u);
    std::vector<std::pair<std::string, uint64_t>> got;
    for (size_t r = 0; r < 3; ++r) {
        auto id = (*table)->RowId(r);
        ASSERT_TRUE(id);
        auto att = msg->OpenAttachment(*id);
        ASSERT_TRUE(att) << att.error().ToString();
        auto data = att->OpenData();
        ASSERT_TRUE(data) << data.error().ToString();
        // Read in odd-sized pieces so reads cross block boundaries.
        std::vector<uint8_t> all, piece(1000);
        for (;;) {
            auto n = data->Read(piece);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            all.insert(all.end(), piece.begin(), piece.begin() + long(*n));
        }
        EXPECT_EQ(all.size(), data->Size());
        got.push_back({att->Properties().String(0x3707).value_or(""), ZlibCrc(all)});
        EXPECT_EQ(all.size(), (std::vector<size_t>{29, 71189, 28521}[r]));
    }
    std::vector<std::pair<std::string, uint64_t>> want{
        {"text file.txt", 0x79ccfe7e}, {"Sunset.jpg", 0x6ee70413}, {"Blue hills.jpg", 0x245a97a2}};
    EXPECT_EQ(got, want);
}

// pffexport -t OUT outlook-sample.pst: Inbox/Message00003 ("this message
// contains embedded MSG") has Attachments/Attachment00001/Message00001 with
// Subject "message 1" and Attachment00002/Message00001 with "message 2".
TEST(SharedPstFiles, EmbeddedMessagesOpenWithTheirOwnTables) {
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    ASSERT_TRUE(store);
    auto msg = store->OpenMessage(0x200184);
    ASSERT_TRUE(msg) << msg.error().ToString();
    auto table = msg->AttachmentTable();
    ASSERT_TRUE(table && *table);
    std::vector<std::string> subjects;
    for (size_t r = 0; r < (*table)->RowCount(); ++r) {
        auto att = msg->OpenAttachment(*(*table)->RowId(r));
        ASSERT_TRUE(att) << att.error().ToString();
        EXPECT_EQ(att->Method(), 5);
        EXPECT_FALSE(att->OpenData());  // the data is an object, not bytes
        auto inner = att->OpenEmbeddedMessage();
        ASSERT_TRUE(inner) << inner.error().ToString();
        EXPECT_TRUE(inner->IsEmbedded());
        subjects.push_back(inner->Properties().String(0x0037).value_or(""));
        auto rcpt = inner->RecipientTable();
        ASSERT_TRUE(rcpt) << rcpt.error().ToString();
        ASSERT_TRUE(*rcpt);
        EXPECT_GE((*rcpt)->RowCount(), 1u);
    }
    for (auto& s : subjects)
        if (s.size() >= 2 && s[0] == '\x01') s = s.substr(2);
    EXPECT_EQ(subjects, (std::vector<std::string>{"message 1", "message 2"}));
}

TEST(SharedPstFiles, NamedPropertiesMapBothWays) {
    auto store = Store::Open(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    ASSERT_TRUE(store);
    const NameMap& names = store->Names();
    EXPECT_TRUE(store->NameMapErrors().empty());
    ASSERT_GT(names.size(), 10u);
    PropertyName keywords;
    keywords.guid = kPsPublicStrings;
    keywords.isString = true;
    keywords.name = "Keywords";
    auto id = names.IdOf(keywords);
    ASSERT_TRUE(id);
    ASSERT_NE(names.NameOf(*id), nullptr);
    EXPECT_EQ(*names.NameOf(*id), keywords);
    EXPECT_EQ(names.NameOf(0x7FFF), nullptr);
}

}  // namespace
}  // namespace Talvex::Pst
