// The temporary profile, logon, the default store and its special folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/profiles.h"
#include "platform/registry/settings_store.h"
#include "store/folder_walk.h"
#include "tests/store/store_support.h"
#include "tests/support/log_capture.h"

namespace Talvex::MAPI {
namespace {

using namespace Platform::Mapi;
using namespace Testing;

std::vector<std::string> ProfileNames() {
    std::shared_ptr<ProfAdmin> admin;
    EXPECT_EQ(MAPIAdminProfiles(0, admin), S_OK);
    std::shared_ptr<Table> table;
    EXPECT_EQ(admin->GetProfileTable(0, table), S_OK);
    RowSet rows;
    std::vector<uint32_t> cols = {PR_DISPLAY_NAME_A};
    EXPECT_EQ(QueryAllRows(*table, &cols, nullptr, nullptr, rows), S_OK);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r[0].s);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Special-folder slots and the standard folder that fills each.
const std::pair<int, const char*> kSlotsByName[] = {
    {kInbox, "Inbox"},
    {kCalendar, "Calendar"},
    {kContacts, "Contacts"},
    {kDrafts, "Drafts"},
    {kTasks, "Tasks"},
    {kOutbox, "Outbox"},
    {kSentItems, "Sent Items"},
    {kDeletedItems, "Deleted Items"},
    {kSyncIssues, "Sync Issues"},
    {kConflicts, "Conflicts"},
    {kJunkMail, "Junk E-mail"},
};

class SessionTest : public testing::Test {
protected:
    void SetUp() override { ClearImportParams(); }
    TempConfig config;
};

TEST_F(SessionTest, StaleProfilesGoBeforeTheNewOneIsMade) {
    std::shared_ptr<ProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin), S_OK);
    for (const char* name : {"T4lv3xPST23Migration09_00_00", "xT4lv3xPST23Migrationy", "Outlook", "Other"})
        ASSERT_EQ(admin->CreateProfile(name, "", 0, 0), S_OK) << name;
    std::string pst = TALVEX_TESTDATA_DIR "/pst/empty.pst";
    ASSERT_TRUE(CreatePstProfile(pst, true, 0));
    const std::string made = GetImportParams().tempProfileName;
    EXPECT_EQ(made.size(), std::string(kProfilePrefix).size() + 8);
    EXPECT_EQ(made.rfind(kProfilePrefix, 0), 0u);
    EXPECT_EQ((std::vector<std::string>{"Other", "Outlook", made}), ProfileNames());
    // The profile names its PST: logon and the default store work.
    Session session;
    session.Logon(made);
    Store store;
    session.OpenDefaultStore(store);
    EXPECT_FALSE(store.SpecialFolderId(kIpmSubtree).empty());
    EXPECT_TRUE(DeleteProfile(made));
    EXPECT_EQ((std::vector<std::string>{"Other", "Outlook"}), ProfileNames());
}

TEST_F(SessionTest, ProfileNameIsThePrefixAndTheTimeOfDay) {
    EXPECT_EQ(ProfileNameForTime(14, 5, 9), "T4lv3xPST23Migration14_05_09");
    EXPECT_EQ(ProfileNameForTime(0, 0, 0), "T4lv3xPST23Migration00_00_00");
}

TEST_F(SessionTest, ClientVersionTuningGoesToTheSettingsStore) {
    const std::string pst = TALVEX_TESTDATA_DIR "/pst/empty.pst";
    struct Case {
        int version;
        std::vector<std::pair<const char*, uint32_t>> values;
    };
    const Case cases[] = {
        {12, {{"0003036f", 0x0001E666}, {"00030397", 0x64}, {"00030429", 0x2}}},
        {14, {{"0003036f", 0x00023578}}},
        {11, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(config.Dir() + "/registry.reg");
        ASSERT_TRUE(CreatePstProfile(pst, false, c.version));
        std::string key =
            std::string("HKEY_CURRENT_USER\\") + kProfilesRoot + GetImportParams().tempProfileName + kPstSectionSuffix;
        auto read = Registry::SettingsStore(Registry::SettingsStore::DefaultPath()).Read();
        EXPECT_EQ(read.data.HasKey(key), !c.values.empty()) << c.version;
        for (const auto& [name, value] : c.values) EXPECT_EQ(read.data.GetDword(key, name), value) << name;
    }
}

TEST_F(SessionTest, LogonKeepsTheCurrentDirectoryAndFailsAsLogonException) {
    const std::string before = Cwd();
    Session session;
    EXPECT_THROW(session.Logon("no such profile"), LogonException);
    EXPECT_EQ(Cwd(), before);
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/empty.pst", true, 0));
    session.Logon(GetImportParams().tempProfileName);
    EXPECT_EQ(Cwd(), before);
    try {
        session.Logon(GetImportParams().tempProfileName);
        ADD_FAILURE() << "second logon on one session";
    } catch (const LogonException& e) {
        EXPECT_EQ(e.Result(), E_FAIL);
    }
    Session none;
    Store store;
    EXPECT_THROW(none.OpenDefaultStore(store), HRException);
}

TEST_F(SessionTest, SpecialFoldersOfAStore) {
    auto backend = std::make_shared<MemoryStore>();
    Nid inbox = backend->AddStandardFolders();
    auto opened = OpenThroughProfile(backend);
    for (const auto& [slot, name] : kSlotsByName) {
        const std::string& id = opened->store.SpecialFolderId(slot);
        EXPECT_EQ(opened->store.SpecialFolderOf(MakePstEntryId(backend->RecordKey(), backend->FolderNamed(name))), slot)
            << name;
        EXPECT_FALSE(id.empty()) << name;
    }
    EXPECT_EQ(opened->store.SpecialFolderOf(MakePstEntryId(backend->RecordKey(), backend->AddFolder(inbox, "plain"))),
              kNoSpecialFolder);
    MapiFolder root;
    opened->store.GetRootFolder(root);
    EXPECT_EQ(root.Name(), "/");
    EXPECT_EQ(opened->store.SpecialFolderOf(root.EntryId()), kIpmSubtree);
}

TEST_F(SessionTest, MissingEntryIdsLeaveSlotsEmptyWithoutError) {
    auto backend = std::make_shared<MemoryStore>();
    Nid inbox = backend->AddStandardFolders();
    backend->SetFolderProp(inbox, PropValue::MakeError(PR_ADDITIONAL_REN_ENTRYIDS, MAPI_E_NOT_FOUND));
    auto opened = OpenThroughProfile(backend);
    for (int slot = kConflicts; slot <= kJunkMail; ++slot) EXPECT_TRUE(opened->store.SpecialFolderId(slot).empty());
    EXPECT_FALSE(opened->store.SpecialFolderId(kCalendar).empty());
}

TEST_F(SessionTest, AStoreWithoutItsSubtreeGivesFolderNotFound) {
    // No entry ID, and nothing else that finds a subtree: no well-known
    // name, no receive folder, no standard folders.
    auto backend = std::make_shared<MemoryStore>();
    backend->SetStoreProp(PropValue::MakeError(PR_IPM_SUBTREE_ENTRYID, MAPI_E_NOT_FOUND));
    backend->SetFolderProp(backend->IpmSubtree(), Text(PR_DISPLAY_NAME_W, "Anything"));
    auto opened = OpenThroughProfile(backend);
    MapiFolder root;
    try {
        opened->store.GetRootFolder(root);
        ADD_FAILURE() << "root folder without a subtree";
    } catch (const FolderNotFoundException& e) {
        EXPECT_EQ(e.Result(), MAPI_E_NOT_FOUND);
    }
    // The walk of such a store logs and goes on without named properties.
    RecordingHandler handler;
    MailboxScanner scanner;
    EXPECT_EQ(scanner.Scan(opened->session, opened->store, handler, {}), 0);
}

// Stores that do not name their subtree (Exchange cache files), each with
// one way left to find it; every special folder must still be found.
struct CacheFileCase {
    const char* name;
    std::function<void(MemoryStore&)> shape;  // takes away what the case must do without
    const char* logged;                       // the source the log names
};

class CacheFileFolders : public SessionTest, public testing::WithParamInterface<CacheFileCase> {};

void RemoveStoreIds(MemoryStore& s) {
    for (uint32_t tag :
         {PR_IPM_SUBTREE_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_SENTMAIL_ENTRYID})
        s.RemoveStoreProp(tag);
}

void NameTheSubtree(MemoryStore& s, const std::string& name) {
    s.SetFolderProp(s.IpmSubtree(), Text(PR_DISPLAY_NAME_W, name));
}

const CacheFileCase kCacheFileCases[] = {
    {"RootFolderIdOnTheStore",
     [](MemoryStore& s) {
         RemoveStoreIds(s);
         Nid mailbox = s.AddFolder(s.RootFolder(), "Mailbox of Someone", "");
         s.MoveFolder(s.IpmSubtree(), mailbox);
         NameTheSubtree(s, "IPM_SUBTREE");
         s.SetStoreProp(Binary(PR_OST_ROOT_FOLDER_ENTRYID, MakePstEntryId(s.RecordKey(), mailbox)));
     },
     "the IPM_SUBTREE below the root folder the store names (0x7C07)"},
    {"NamesBelowRootMailbox",
     [](MemoryStore& s) {
         RemoveStoreIds(s);
         Nid mailbox = s.AddFolder(s.RootFolder(), "Root - Mailbox", "");
         s.MoveFolder(s.IpmSubtree(), mailbox);
         NameTheSubtree(s, "IPM_SUBTREE");
         // A public-folder tree of the same name must not be taken for it.
         s.AddFolder(s.AddFolder(s.RootFolder(), "Root - Public", ""), "IPM_SUBTREE", "");
         s.SetStoreProp(Binary(PR_OST_ROOT_FOLDER_ENTRYID, std::string(46, '\x07')));
     },
     "its name"},
    {"ParentOfTheReceiveFolder",
     [](MemoryStore& s) {
         RemoveStoreIds(s);
         NameTheSubtree(s, "Oberste Ebene");
     },
     "the parent of the receive folder"},
    {"ContainerClasses",
     [](MemoryStore& s) {
         RemoveStoreIds(s);
         NameTheSubtree(s, "Oberste Ebene");
         s.SetReceiveFolder("", s.RootFolder());
         s.SetReceiveFolder("IPM", s.RootFolder());
         s.SetReceiveFolder("REPORT.IPM", s.RootFolder());
     },
     "the container classes of its folders"},
};

TEST_P(CacheFileFolders, SubtreeAndSpecialFoldersAreFoundAndTheSourceLogged) {
    auto backend = std::make_shared<MemoryStore>();
    backend->AddStandardFolders();
    // The Inbox names its special folders in a form this file cannot open.
    const Nid inbox = backend->FolderNamed("Inbox");
    for (uint32_t tag :
         {PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID, PR_IPM_DRAFTS_ENTRYID, PR_IPM_TASK_ENTRYID}) {
        backend->SetFolderProp(inbox, Binary(tag, std::string(46, '\x01')));
        backend->SetFolderProp(backend->RootFolder(), Binary(tag, std::string(46, '\x01')));
    }
    GetParam().shape(*backend);
    const Nid subtree = backend->IpmSubtree();
    Talvex::Testing::LogCapture log;
    auto opened = OpenThroughProfile(backend);
    MapiFolder root;
    opened->store.GetRootFolder(root);
    EXPECT_EQ(root.EntryId(), MakePstEntryId(backend->RecordKey(), subtree));
    const auto found = log.LinesStartingWith("Store: IPM subtree found by ");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind(std::string("Store: IPM subtree found by ") + GetParam().logged, 0), 0u) << found[0];
    for (const auto& [slot, name] : kSlotsByName) {
        if (slot == kInbox && std::string(GetParam().name) == "ContainerClasses") continue;  // no receive folder
        EXPECT_EQ(opened->store.SpecialFolderOf(MakePstEntryId(backend->RecordKey(), backend->FolderNamed(name))), slot)
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CacheFileFolders, testing::ValuesIn(kCacheFileCases),
                         [](const testing::TestParamInfo<CacheFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Talvex::MAPI
