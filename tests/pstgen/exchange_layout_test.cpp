// The Exchange cache-file layout of pstgen: the store object names no
// folder but the mailbox root (0x7C07, in Exchange's form), the user's
// folders sit in Root - Mailbox / IPM_SUBTREE beside Finder and the public
// folders, and the Inbox's special-folder entry IDs name no node of the
// file. Read back by our reader and by pffexport.
#include <gtest/gtest.h>

#include <set>

#include "tests/pstgen/test_util.h"
#include "tools/pstgen/exchange_layout.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

// Checks a prebuilt cache-file fixture from two sides. The project's reader walks the folder
// hierarchy by display name, and the directory tree that pffexport exports is compared against
// expected paths. The Child helper does every name lookup, so each step down the tree depends on
// the one above it succeeding.
const std::string kFixture = TALVEX_FIXTURE_DIR "/exchange_ost.pst";

// Returns the first subfolder of parent whose display name matches. Folders that fail to open are
// skipped, and an unreadable subfolder list or no match gives nullopt.
std::optional<Pst::Folder> Child(const Pst::Store& store, const Pst::Folder& parent, const std::string& name) {
    auto ids = parent.SubfolderIds();
    if (!ids.ok()) return std::nullopt;
    for (Pst::Nid nid : *ids) {
        auto f = store.OpenFolder(nid);
        if (f.ok() && f->DisplayName() == name) return *f;
    }
    return std::nullopt;
}

TEST(ExchangeLayoutTest, OurReaderFindsTheCacheFileLayout) {
    auto store = Pst::Store::Open(kFixture);
    ASSERT_TRUE(store.ok()) << store.error().ToString();
    EXPECT_TRUE(store->Info().isOst);
    const auto& props = store->Properties();
    // None of these five store properties may be present; the hex ID is streamed into the message
    // of whichever check fails.
    for (uint16_t id : {0x35E0, 0x35E2, 0x35E3, 0x35E4, 0x35E7}) EXPECT_FALSE(props.Has(id)) << std::hex << id;
    // The mailbox-root entry ID must equal what ExchangeFolderEntryId(1) builds, and that form is
    // 46 bytes long.
    EXPECT_EQ(props.Binary(0x7C07), ExchangeFolderEntryId(1));
    EXPECT_EQ(ExchangeFolderEntryId(1).size(), 46u);

    auto root = store->RootFolder();
    ASSERT_TRUE(root.ok());
    auto mailbox = Child(*store, *root, "Root - Mailbox");
    ASSERT_TRUE(mailbox.has_value());
    auto subtree = Child(*store, *mailbox, "IPM_SUBTREE");
    ASSERT_TRUE(subtree.has_value());
    for (const char* hidden : {"Finder", "Freebusy Data", "Common Views"})
        EXPECT_TRUE(Child(*store, *mailbox, hidden).has_value()) << hidden;
    auto publicRoot = Child(*store, *root, "Root - Public");
    ASSERT_TRUE(publicRoot.has_value());
    EXPECT_TRUE(Child(*store, *publicRoot, "IPM_SUBTREE").has_value());

    auto inbox = Child(*store, *subtree, "Inbox");
    ASSERT_TRUE(inbox.has_value());
    auto calendarId = inbox->Properties().Binary(0x36D0);
    ASSERT_TRUE(calendarId.has_value());
    EXPECT_EQ(calendarId->size(), 46u);
    // The Inbox's entry ID has the same 46-byte size, yet the store resolves no node from it.
    EXPECT_FALSE(store->NidOfEntryId(*calendarId).has_value());
    auto sync = Child(*store, *subtree, "Sync Issues");
    ASSERT_TRUE(sync.has_value());
    for (const char* name : {"Conflicts", "Local Failures", "Server Failures"})
        EXPECT_TRUE(Child(*store, *sync, name).has_value()) << name;
}

TEST(ExchangeLayoutTest, PffexportSeesTheSameTree) {
    TempDir dir;
    // Both paths are single-quoted for the shell; pffexport adds .export to the -t target.
    ASSERT_EQ(Shell("pffexport -q -t '" + (dir.path / "x").string() + "' '" + kFixture + "'"), 0);
    std::set<std::string> found;
    // Only directories are collected, each relative to the export root, so the expected paths
    // below are written with '/' separators.
    for (const auto& e : fs::recursive_directory_iterator(dir.path / "x.export"))
        if (e.is_directory()) found.insert(fs::relative(e.path(), dir.path / "x.export").string());
    for (const char* path :
         {"Root - Mailbox/IPM_SUBTREE/Inbox/Message00001", "Root - Mailbox/IPM_SUBTREE/Inbox/Projects",
          "Root - Mailbox/IPM_SUBTREE/Sync Issues/Conflicts", "Root - Mailbox/Finder/Unread Mail",
          "Root - Public/IPM_SUBTREE/Company News"})
        EXPECT_TRUE(found.count(path)) << path;
}

}  // namespace
}  // namespace Talvex::PstGen
