// The temporary profile, logon, the default store and its special folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <regex>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/profiles.h"
#include "platform/registry/settings_store.h"
#include "store/folder_walk.h"
#include "tests/store/store_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace Talvex::MAPI {
namespace {

using namespace Platform::Mapi;
using namespace Testing;

// Names come back sorted, so expected lists are written in byte order: "Other" < "Outlook" < the
// "T4lv3x..." temporary names, since uppercase 'T' sorts after 'O'.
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
    // Gives an empty string if getcwd fails, such as for a path longer than PATH_MAX.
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

// Each test clears the import parameters and gets its own TempConfig, whose directory holds the
// registry.reg file that later tests read and delete.
class SessionTest : public testing::Test {
protected:
    void SetUp() override { ClearImportParams(); }
    TempConfig config;
};

// Two of these profiles carry the prefix: one at the start of the name and one in the middle. The
// expected list after creation keeps only "Other", "Outlook" and the new profile.
TEST_F(SessionTest, StaleProfilesGoBeforeTheNewOneIsMade) {
    std::shared_ptr<ProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin), S_OK);
    for (const char* name : {"T4lv3xPST23Migration09_00_00", "xT4lv3xPST23Migrationy", "Outlook", "Other"})
        ASSERT_EQ(admin->CreateProfile(name, "", 0, 0), S_OK) << name;
    std::string pst = TALVEX_TESTDATA_DIR "/pst/empty.pst";
    ASSERT_TRUE(CreatePstProfile(pst, true, 0, GetImportParams().tempProfileName));
    const std::string made = GetImportParams().tempProfileName;
    // The time of day, then this process and a random part: imports started
    // in the same second each get a profile of their own.
    EXPECT_TRUE(std::regex_match(made, std::regex(std::string(kProfilePrefix) + "\\d\\d_\\d\\d_\\d\\d_" +
                                                  std::to_string(getpid()) + "_[0-9a-f]{8}")))
        << made;
    EXPECT_EQ((std::vector<std::string>{"Other", "Outlook", made}), ProfileNames());
    // The profile names its PST: logon and the default store work.
    Session session;
    session.Logon(made);
    Store store;
    session.OpenDefaultStore(store);
    // A non-empty IPM subtree ID shows that the profile really points at the PST's store.
    EXPECT_FALSE(store.SpecialFolderId(kIpmSubtree).empty());
    EXPECT_TRUE(DeleteProfile(made));
    EXPECT_EQ((std::vector<std::string>{"Other", "Outlook"}), ProfileNames());
}

TEST_F(SessionTest, ProfileNameIsThePrefixAndTheTimeOfDay) {
    EXPECT_EQ(ProfileNameForTime(14, 5, 9), "T4lv3xPST23Migration14_05_09");
    EXPECT_EQ(ProfileNameForTime(0, 0, 0), "T4lv3xPST23Migration00_00_00");
}

TEST_F(SessionTest, ProfilesMadeInTheSameSecondHaveNamesOfTheirOwn) {
    const std::string a = UniqueProfileName(14, 5, 9), b = UniqueProfileName(14, 5, 9);
    EXPECT_NE(a, b);
    // rfind(..., 0) == 0 checks that the name starts with the time-based name followed by this
    // pid.
    EXPECT_EQ(a.rfind(ProfileNameForTime(14, 5, 9) + "_" + std::to_string(getpid()) + "_", 0), 0u) << a;
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/empty.pst", true, 0, GetImportParams().tempProfileName));
    const std::string first = GetImportParams().tempProfileName;
    // A second profile made right after the first, in the same process, must get a different name.
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/dist-list.pst", true, 0, GetImportParams().tempProfileName));
    EXPECT_NE(GetImportParams().tempProfileName, first);
}

// A process that made a profile and then waits (or ends at once); the
// profile is there when the call returns.
class ProfileMaker {
public:
    // Two pipes: `ready` carries the child's "y" or "n" back once it has tried to make the
    // profile, and `release_` keeps a live child blocked in read() until the parent closes its
    // write end. If either pipe fails, no child is forked and Made() stays false.
    ProfileMaker(const std::string& name, bool stayAlive) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child closes its copy of the write end, so end-of-file reaches it as soon as the
            // parent closes the last one.
            close(release_[1]);
            std::shared_ptr<ProfAdmin> admin;
            const bool made = MAPIAdminProfiles(0, admin) == S_OK && admin->CreateProfile(name, "", 0, 0) == S_OK;
            (void)!write(ready[1], made ? "y" : "n", 1);
            char c;
            if (stayAlive) (void)!read(release_[0], &c, 1);
            // _exit skips the exit handlers and static destructors the child inherited from the
            // test process.
            _exit(0);
        }
        // The parent closes its copy of the write end, so read() also returns when the child ends
        // without writing, and `c` then stays 'n'.
        close(ready[1]);
        close(release_[0]);
        char c = 'n';
        made_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        if (!stayAlive) End();
    }
    ~ProfileMaker() { End(); }
    bool Made() const { return made_; }
    // Closing the release pipe unblocks the child's read; waitpid then reaps it, and setting pid_
    // to -1 makes later calls, including the destructor's, do nothing.
    void End() {
        if (pid_ <= 0) return;
        close(release_[1]);  // the child's read ends
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool made_ = false;
};

TEST_F(SessionTest, CleanUpRemovesOnlyProfilesWhoseProcessHasEnded) {
    const std::string live = std::string(kProfilePrefix) + "10_00_00_live";
    const std::string dead = std::string(kProfilePrefix) + "10_00_00_dead";
    ProfileMaker running(live, true);
    ProfileMaker ended(dead, false);
    ASSERT_TRUE(running.Made());
    ASSERT_TRUE(ended.Made());
    std::shared_ptr<ProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin), S_OK);
    ASSERT_EQ(admin->CreateProfile("Outlook", "", 0, 0), S_OK);
    // "_dead" sorts before "_live", and both sort after "Outlook".
    EXPECT_EQ((std::vector<std::string>{"Outlook", dead, live}), ProfileNames());

    // The two names differ only in whether the process that made them is still running, and only
    // the ended one counts as stale.
    EXPECT_TRUE(IsStaleProfile(dead));
    EXPECT_FALSE(IsStaleProfile(live));
    DeleteStaleProfiles(*admin);
    EXPECT_EQ((std::vector<std::string>{"Outlook", live}), ProfileNames());
    // A new import's profile leaves the running one alone too.
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/empty.pst", true, 0, GetImportParams().tempProfileName));
    // Making a new import profile also clears out stale profiles, and the running process's
    // profile must survive it.
    EXPECT_EQ((std::vector<std::string>{"Outlook", live, GetImportParams().tempProfileName}), ProfileNames());

    running.End();
    // Once the child has been reaped, the same profile becomes stale and the next cleanup removes
    // it.
    EXPECT_TRUE(IsStaleProfile(live));
    DeleteStaleProfiles(*admin);
    EXPECT_EQ((std::vector<std::string>{"Outlook"}), ProfileNames());
}

TEST_F(SessionTest, TheOpenStoreIsCheckedAgainstThePstItWasOpenedFor) {
    const std::string pst = TALVEX_TESTDATA_DIR "/pst/empty.pst";
    ASSERT_TRUE(CreatePstProfile(pst, true, 0, GetImportParams().tempProfileName));
    Session session;
    session.Logon(GetImportParams().tempProfileName);
    Store store;
    session.OpenDefaultStore(store);
    std::string problem;
    EXPECT_TRUE(store.IsStoreOf(pst, problem)) << problem;
    EXPECT_FALSE(store.IsStoreOf(TALVEX_TESTDATA_DIR "/pst/dist-list.pst", problem));
    // The message names the opened PST path and then the other one.
    EXPECT_NE(problem.find("the store that was opened is " + pst + ", not "), std::string::npos) << problem;

    // The same path, but another file there now than the one that was opened.
    TestSupport::TempDir dir;
    const std::string copy = dir.Path() + "/moved.pst";
    std::filesystem::copy_file(pst, copy);
    ASSERT_TRUE(CreatePstProfile(copy, true, 0, GetImportParams().tempProfileName));
    Session second;
    second.Logon(GetImportParams().tempProfileName);
    Store opened;
    second.OpenDefaultStore(opened);
    EXPECT_TRUE(opened.IsStoreOf(copy, problem)) << problem;
    std::filesystem::copy_file(pst, copy + ".new");
    // The copy and rename leave the same path with another file on it, so the check cannot rest on
    // the path alone.
    std::filesystem::rename(copy + ".new", copy);
    EXPECT_FALSE(opened.IsStoreOf(copy, problem));
    EXPECT_NE(problem.find("is not the one found there now"), std::string::npos) << problem;
    std::filesystem::remove(copy);
    EXPECT_FALSE(opened.IsStoreOf(copy, problem));
    // Once the file is gone, the problem text carries the path with the system's error text.
    EXPECT_NE(problem.find(copy + ": No such file or directory"), std::string::npos) << problem;
}

TEST_F(SessionTest, ClientVersionTuningGoesToTheSettingsStore) {
    const std::string pst = TALVEX_TESTDATA_DIR "/pst/empty.pst";
    struct Case {
        int version;
        std::vector<std::pair<const char*, uint32_t>> values;
    };
    // Version 12 writes three DWORDs, version 14 writes one, and version 11 writes no key at all.
    const Case cases[] = {
        {12, {{"0003036f", 0x0001E666}, {"00030397", 0x64}, {"00030429", 0x2}}},
        {14, {{"0003036f", 0x00023578}}},
        {11, {}},
    };
    for (const Case& c : cases) {
        // The settings file is removed before each case, so keys from an earlier case cannot
        // satisfy a later one.
        std::filesystem::remove(config.Dir() + "/registry.reg");
        ASSERT_TRUE(CreatePstProfile(pst, false, c.version, GetImportParams().tempProfileName));
        std::string key =
            std::string("HKEY_CURRENT_USER\\") + kProfilesRoot + GetImportParams().tempProfileName + kPstSectionSuffix;
        auto read = Registry::SettingsStore(Registry::SettingsStore::DefaultPath()).Read();
        EXPECT_EQ(read.data.HasKey(key), !c.values.empty()) << c.version;
        for (const auto& [name, value] : c.values) EXPECT_EQ(read.data.GetDword(key, name), value) << name;
    }
}

TEST_F(SessionTest, TheTuningOfAProfileGoesWithIt) {
    const auto keyOf = [](const std::string& name) {
        return std::string("HKEY_CURRENT_USER\\") + kProfilesRoot + name + kPstSectionSuffix;
    };
    const auto hasKey = [](const std::string& key) {
        return Registry::SettingsStore(Registry::SettingsStore::DefaultPath()).Read().data.HasKey(key);
    };
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/empty.pst", true, 14, GetImportParams().tempProfileName));
    const std::string first = GetImportParams().tempProfileName;
    ASSERT_TRUE(hasKey(keyOf(first)));
    // Replaced by the next profile of this process, as a stale one.
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/empty.pst", true, 14, GetImportParams().tempProfileName));
    const std::string second = GetImportParams().tempProfileName;
    // Making the next profile removes the first one as stale, and its settings key goes with it.
    EXPECT_FALSE(hasKey(keyOf(first)));
    ASSERT_TRUE(hasKey(keyOf(second)));
    EXPECT_TRUE(DeleteProfile(second));
    EXPECT_FALSE(hasKey(keyOf(second)));
}

// A failed logon must not change the working directory, and neither may a successful one.
TEST_F(SessionTest, LogonKeepsTheCurrentDirectoryAndFailsAsLogonException) {
    const std::string before = Cwd();
    Session session;
    EXPECT_THROW(session.Logon("no such profile"), LogonException);
    EXPECT_EQ(Cwd(), before);
    ASSERT_TRUE(CreatePstProfile(TALVEX_TESTDATA_DIR "/pst/empty.pst", true, 0, GetImportParams().tempProfileName));
    session.Logon(GetImportParams().tempProfileName);
    EXPECT_EQ(Cwd(), before);
    try {
        session.Logon(GetImportParams().tempProfileName);
        ADD_FAILURE() << "second logon on one session";
    } catch (const LogonException& e) {
        // A second Logon on a session that is already logged on throws LogonException with E_FAIL.
        EXPECT_EQ(e.Result(), E_FAIL);
    }
    Session none;
    Store store;
    // OpenDefaultStore on a session that never logged on throws HRException.
    EXPECT_THROW(none.OpenDefaultStore(store), HRException);
}

TEST_F(SessionTest, SpecialFoldersOfAStore) {
    auto backend = std::make_shared<MemoryStore>();
    Nid inbox = backend->AddStandardFolders();
    auto opened = OpenThroughProfile(backend);
    for (const auto& [slot, name] : kSlotsByName) {
        const std::string& id = opened->store.SpecialFolderId(slot);
        // Each standard folder's entry ID must map back to its slot, and a folder added later maps
        // to none.
        EXPECT_EQ(opened->store.SpecialFolderOf(MakePstEntryId(backend->RecordKey(), backend->FolderNamed(name))), slot)
            << name;
        EXPECT_FALSE(id.empty()) << name;
    }
    EXPECT_EQ(opened->store.SpecialFolderOf(MakePstEntryId(backend->RecordKey(), backend->AddFolder(inbox, "plain"))),
              kNoSpecialFolder);
    MapiFolder root;
    opened->store.GetRootFolder(root);
    EXPECT_EQ(root.Name(), "/");
    // The root folder is the IPM subtree, named "/".
    EXPECT_EQ(opened->store.SpecialFolderOf(root.EntryId()), kIpmSubtree);
}

TEST_F(SessionTest, MissingEntryIdsLeaveSlotsEmptyWithoutError) {
    auto backend = std::make_shared<MemoryStore>();
    Nid inbox = backend->AddStandardFolders();
    // With the Inbox's list of additional special-folder IDs missing, the slots from kConflicts
    // through kJunkMail stay empty without error, while the Calendar is still found.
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
    // Renaming the subtree also removes the well-known name as a way to find it.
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
    MailboxScanner scanner(GetImportParams());
    // Scan still returns 0 when the root cannot be found; per the comment above, it logs and goes
    // on.
    EXPECT_EQ(scanner.Scan(opened->session, opened->store, handler, {}), 0);
}

// Stores that do not name their subtree (Exchange cache files), each with
// one way left to find it; every special folder must still be found.
struct CacheFileCase {
    const char* name;
    // Runs after the standard folders exist and removes or disguises the ways of finding the
    // subtree that the case must do without.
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

// Every case strips the store's subtree, outbox, wastebasket and sent-mail IDs, leaving one route
// to the subtree, whose log text is given in `logged`.
const CacheFileCase kCacheFileCases[] = {
    {"RootFolderIdOnTheStore",
     [](MemoryStore& s) {
         RemoveStoreIds(s);
         Nid mailbox = s.AddFolder(s.RootFolder(), "Mailbox of Someone", "");
         s.MoveFolder(s.IpmSubtree(), mailbox);
         NameTheSubtree(s, "IPM_SUBTREE");
         // The store's root-folder ID points at the mailbox folder that now holds the subtree,
         // named "IPM_SUBTREE".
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
         // A filler ID of repeated bytes means the subtree has to be found by its name, which is
         // what the log must say.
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
         // All three receive folders point at the root, so the receive folder's parent does not
         // lead to the subtree; the container classes of its folders must.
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
        // The Inbox and the root get the same 46-byte filler IDs for the calendar, contacts,
        // drafts and tasks, so those slots must be found some other way.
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
    // Exactly one log line may report the source, and it must start with the case's text.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind(std::string("Store: IPM subtree found by ") + GetParam().logged, 0), 0u) << found[0];
    for (const auto& [slot, name] : kSlotsByName) {
        // In this case no receive folder names the Inbox, so its slot is not checked.
        if (slot == kInbox && std::string(GetParam().name) == "ContainerClasses") continue;  // no receive folder
        EXPECT_EQ(opened->store.SpecialFolderOf(MakePstEntryId(backend->RecordKey(), backend->FolderNamed(name))), slot)
            << name;
    }
}

// Each instance is named after its case, such as
// Sources/CacheFileFolders.SubtreeAndSpecialFoldersAreFoundAndTheSourceLogged/ContainerClasses.
INSTANTIATE_TEST_SUITE_P(Sources, CacheFileFolders, testing::ValuesIn(kCacheFileCases),
                         [](const testing::TestParamInfo<CacheFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Talvex::MAPI
