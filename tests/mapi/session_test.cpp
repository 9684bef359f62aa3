// Profiles, message services, logon and the session, the way the store
// access code drives them when it builds its temporary PST profile.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/memory_store.h"
#include "platform/mapi/profiles.h"
#include "store_fixture.h"

namespace Talvex::Platform::Mapi {
namespace {

// ProfileNamesWithPrefix matches any profile name that contains this text anywhere, not only at
// the start.
const std::string kPrefix = "T4lv3xPST23Migration";

class SessionTest : public testing::Test {
protected:
    // Each test gets its own temporary directory, and XDG_CONFIG_HOME points at it, so profile
    // files are written there and removed in TearDown; admin must be created after the variable is
    // set.
    void SetUp() override {
        char tmpl[] = "/tmp/talvex-mapi-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) oldXdg_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ASSERT_EQ(MAPIAdminProfiles(0, admin), S_OK);
    }
    void TearDown() override {
        // A value that was set but empty counts as unset here, so it is removed rather than
        // restored.
        if (oldXdg_.empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }

    // The profile recipe of the store access code, for one PST path.
    void CreatePstProfile(const std::string& name, const std::string& path) {
        ASSERT_EQ(admin->CreateProfile(name, "", 0, 0), S_OK);
        std::shared_ptr<MsgServiceAdmin> services;
        ASSERT_EQ(admin->AdminServices(name, "", 0, 0, services), S_OK);
        // The first CreateMsgService call carries an unknown extra bit and must fail with
        // MAPI_E_UNKNOWN_FLAGS; the retry with only SERVICE_UI_ALLOWED then creates the service.
        uint32_t flags = SERVICE_UI_ALLOWED | 0x4;  // an extra flag the provider does not know
        HRESULT hr = services->CreateMsgService(kPstServiceName, "TalvexPSTMigration Message Store", 0, flags);
        ASSERT_EQ(hr, MAPI_E_UNKNOWN_FLAGS);
        flags = SERVICE_UI_ALLOWED;
        ASSERT_EQ(services->CreateMsgService(kPstServiceName, "TalvexPSTMigration Message Store", 0, flags), S_OK);
        std::shared_ptr<Table> t;
        // The service table must hold exactly the one new service, whose 16-byte PR_SERVICE_UID is
        // what ConfigureMsgService takes to set the PST path.
        ASSERT_EQ(services->GetMsgServiceTable(0, t), S_OK);
        ASSERT_EQ(t->SetColumns({PR_SERVICE_UID, PR_DISPLAY_NAME_W}, 0), S_OK);
        RowSet rows;
        ASSERT_EQ(t->QueryRows(1, 0, rows), S_OK);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0][0].s.size(), 16u);
        EXPECT_EQ(rows[0][1].s, "TalvexPSTMigration Message Store");
        ASSERT_EQ(services->ConfigureMsgService(rows[0][0].s, 0, flags, {PropValue::String(PR_PST_PATH, path)}), S_OK);
    }

    std::shared_ptr<MsgStore> LogonAndOpenDefaultStore(const std::string& name, std::shared_ptr<Session>& session) {
        // Failures are recorded with EXPECT rather than ASSERT, so the helper can still return; a
        // null result tells the caller that logon or the store failed.
        EXPECT_EQ(MAPILogonEx(0, name, "", 0x80008032, session), S_OK);
        if (!session) return nullptr;
        std::shared_ptr<Table> stores;
        EXPECT_EQ(session->GetMsgStoresTable(0, stores), S_OK);
        RowSet rows;
        std::vector<uint32_t> cols{PR_DEFAULT_STORE, PR_ENTRYID};
        EXPECT_EQ(QueryAllRows(*stores, &cols, nullptr, nullptr, rows), S_OK);
        for (const auto& r : rows) {
            // Only the row whose PR_DEFAULT_STORE is 1 is opened; if no row has it, the helper
            // returns nullptr.
            if (r[0].i != 1) continue;
            std::shared_ptr<MsgStore> store;
            EXPECT_EQ(session->OpenMsgStore(r[1].s, 0x1B1, store), S_OK);
            return store;
        }
        return nullptr;
    }

    // Matches by substring, so a name with text before and after kPrefix counts as well.
    std::vector<std::string> ProfileNamesWithPrefix() {
        std::shared_ptr<Table> t;
        EXPECT_EQ(admin->GetProfileTable(0, t), S_OK);
        RowSet rows;
        std::vector<uint32_t> cols{PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE};
        EXPECT_EQ(QueryAllRows(*t, &cols, nullptr, nullptr, rows), S_OK);
        std::vector<std::string> names;
        for (const auto& r : rows)
            if (r[0].s.find(kPrefix) != std::string::npos) names.push_back(r[0].s);
        return names;
    }

    std::shared_ptr<ProfAdmin> admin;
    std::string dir_, oldXdg_;
};

TEST_F(SessionTest, TemporaryPstProfileLogonAndStore) {
    const std::string name = kPrefix + "14_05_09";
    CreatePstProfile(name, TALVEX_TESTDATA_DIR "/pst/dist-list.pst");
    std::shared_ptr<Session> session;
    auto store = LogonAndOpenDefaultStore(name, session);
    ASSERT_TRUE(store);

    // Special folders through the store, opened by the session.
    EntryId inboxId;
    std::string cls;
    // An empty message class asks for the default receive folder, which is the Inbox.
    ASSERT_EQ(store->GetReceiveFolder("", 0, inboxId, cls), S_OK);
    uint32_t type = 0;
    std::shared_ptr<Unknown> u;
    // The Inbox entry ID comes from the store, but it is opened through the session, which has to
    // route it to the right store.
    ASSERT_EQ(session->OpenEntry(inboxId, MAPI_DEFERRED_ERRORS, type, u), S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    auto inbox = std::dynamic_pointer_cast<Folder>(u);
    PropValue calendarId;
    ASSERT_EQ(GetOneProp(*inbox, PR_IPM_APPOINTMENT_ENTRYID, calendarId), S_OK);
    ASSERT_EQ(session->OpenEntry(calendarId.s, MAPI_BEST_ACCESS, type, u), S_OK);
    PropValue name2;
    ASSERT_EQ(GetOneProp(*std::dynamic_pointer_cast<Folder>(u), PR_DISPLAY_NAME_W, name2), S_OK);
    EXPECT_EQ(name2.s, "Calendar");
    bool same = true;
    // same starts as true, so a false result proves CompareEntryIDs actually wrote it.
    ASSERT_EQ(session->CompareEntryIDs(inboxId, calendarId.s, 0, same), S_OK);
    EXPECT_FALSE(same);

    // The distribution list's one-off members open through the session.
    PropValue contactsId;
    ASSERT_EQ(GetOneProp(*inbox, PR_IPM_CONTACT_ENTRYID, contactsId), S_OK);
    ASSERT_EQ(session->OpenEntry(contactsId.s, 0, type, u), S_OK);
    std::shared_ptr<Table> contents;
    ASSERT_EQ(std::dynamic_pointer_cast<Folder>(u)->GetContentsTable(MAPI_UNICODE, contents), S_OK);
    // A full-string, case-insensitive match on "ipm.distlist" finds the stored IPM.DistList item.
    Restriction dl = Restriction::Content(FL_FULLSTRING | FL_IGNORECASE, PR_MESSAGE_CLASS_W,
                                          Text(PR_MESSAGE_CLASS_W, "ipm.distlist"));
    RowSet rows;
    std::vector<uint32_t> cols{PR_ENTRYID};
    ASSERT_EQ(QueryAllRows(*contents, &cols, &dl, nullptr, rows), S_OK);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(session->OpenEntry(rows[0][0].s, MAPI_BEST_ACCESS, type, u), S_OK);
    auto list = std::dynamic_pointer_cast<Message>(u);
    std::vector<uint32_t> tags;
    // MAPI_CREATE resolves the members name even if the store does not know it yet; the returned
    // tag has no usable type, so it is switched to PT_MV_BINARY before reading.
    ASSERT_EQ(list->GetIDsFromNames({{PSETID_Address, MNID_ID, 0x8054, {}}}, MAPI_CREATE, tags), S_OK);
    PropValue members;
    ASSERT_EQ(GetOneProp(*list, CHANGE_PROP_TYPE(tags[0], PT_MV_BINARY), members), S_OK);
    std::vector<std::string> addresses;
    for (const auto& eid : members.mvs) {
        // Each member is a one-off entry ID that the session opens as a mail user without any
        // address book; its PR_ENTRYID must equal the ID it was opened from.
        ASSERT_EQ(session->OpenEntry(eid, 0, type, u), S_OK);
        EXPECT_EQ(type, MAPI_MAILUSER);
        std::vector<PropValue> v;
        auto user = std::dynamic_pointer_cast<MapiProp>(u);
        ASSERT_EQ(user->GetProps({PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W, PR_ENTRYID}, MAPI_UNICODE, v),
                  S_OK);
        EXPECT_EQ(v[3].s, eid);
        if (v[2].s == "SMTP") addresses.push_back(v[1].s);
    }
    EXPECT_FALSE(addresses.empty());
    for (const auto& a : addresses) EXPECT_NE(a.find('@'), std::string::npos) << a;

    EXPECT_EQ(session->Logoff(0), S_OK);
    // After Logoff, the session refuses entry IDs that opened before.
    EXPECT_EQ(session->OpenEntry(inboxId, 0, type, u), MAPI_E_INVALID_OBJECT);
}

TEST_F(SessionTest, StaleProfilesAreFoundAndDeleted) {
    CreatePstProfile(kPrefix + "01_02_03", "/nonexistent/a.pst");
    CreatePstProfile("Outlook", "/nonexistent/b.pst");
    // This name holds kPrefix in the middle, yet it is still counted, so two profiles are found:
    // this one and the first.
    CreatePstProfile("x" + kPrefix + "y", "/nonexistent/c.pst");
    // Creating a profile whose name is already taken is refused with MAPI_E_NO_ACCESS.
    EXPECT_EQ(admin->CreateProfile("Outlook", "", 0, 0), MAPI_E_NO_ACCESS);
    auto stale = ProfileNamesWithPrefix();
    EXPECT_EQ(stale.size(), 2u);
    for (const auto& n : stale) EXPECT_EQ(admin->DeleteProfile(n, 0), S_OK);
    EXPECT_TRUE(ProfileNamesWithPrefix().empty());
    // Deleting a profile a second time answers MAPI_E_NOT_FOUND.
    EXPECT_EQ(admin->DeleteProfile(kPrefix + "01_02_03", 0), MAPI_E_NOT_FOUND);

    // A profile whose PST is missing logs on, but its store does not open.
    std::shared_ptr<Session> session;
    std::shared_ptr<MsgStore> store;
    ASSERT_EQ(MAPILogonEx(0, "Outlook", "", 0x80008032, session), S_OK);
    // Logon succeeds without touching the PST, and only opening the store reaches the missing
    // file; an existing file that is not a PST answers MAPI_E_NOT_FOUND the same way.
    EXPECT_EQ(session->OpenMsgStore(MakePstStoreEntryId("/nonexistent/b.pst"), 0xB1, store), MAPI_E_NOT_FOUND);
    EXPECT_EQ(session->OpenMsgStore(MakePstStoreEntryId("/etc/passwd"), 0xB1, store), MAPI_E_NOT_FOUND);
}

TEST_F(SessionTest, LogonAndFlagsAreChecked) {
    std::shared_ptr<Session> session;
    // An unknown profile fails at logon itself, while an unknown logon flag bit is refused before
    // any session is returned.
    EXPECT_EQ(MAPILogonEx(0, "missing", "", 0x80008032, session), MAPI_E_LOGON_FAILED);
    CreatePstProfile("p", TALVEX_TESTDATA_DIR "/pst/empty.pst");
    EXPECT_EQ(MAPILogonEx(0, "p", "", 0x80008032 | 0x4000000, session), MAPI_E_UNKNOWN_FLAGS);
    ASSERT_EQ(MAPILogonEx(0, "p", "", 0x80008032, session), S_OK);
    std::shared_ptr<MsgStore> store;
    EntryId eid = MakePstStoreEntryId(TALVEX_TESTDATA_DIR "/pst/empty.pst");
    // Store flags are checked too: an unknown bit is refused, MDB_WRITE is refused because the
    // store is read-only, and an entry ID that does not parse answers MAPI_E_INVALID_ENTRYID.
    EXPECT_EQ(session->OpenMsgStore(eid, 0x1B1 | 0x1000000, store), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(session->OpenMsgStore(eid, MDB_WRITE, store), MAPI_E_NO_ACCESS);
    EXPECT_EQ(session->OpenMsgStore(eid, 0xB1, store), S_OK);
    EXPECT_EQ(session->OpenMsgStore("garbage", 0xB1, store), MAPI_E_INVALID_ENTRYID);
    std::shared_ptr<MsgServiceAdmin> services;
    EXPECT_EQ(admin->AdminServices("missing", "", 0, 0, services), MAPI_E_NOT_FOUND);
    ASSERT_EQ(admin->AdminServices("p", "", 0, 0, services), S_OK);
    // Only the PST provider is known, so other service names, and service UIDs that were never
    // created, answer MAPI_E_NOT_FOUND.
    EXPECT_EQ(services->CreateMsgService("MSEMS", "Exchange", 0, 0), MAPI_E_NOT_FOUND);
    EXPECT_EQ(services->ConfigureMsgService(std::string(16, 'x'), 0, 0, {}), MAPI_E_NOT_FOUND);
}

TEST_F(SessionTest, ProfileNamesCannotLeaveTheProfileDirectory) {
    // The names try parent-directory steps, a separator, a leading dot, a control character and an
    // encoded slash; each must still create a usable profile.
    const std::string names[] = {"../../escape", "a/b", ".hidden", "with\nnewline", "%2F"};
    for (const auto& n : names) {
        ASSERT_EQ(admin->CreateProfile(n, "", 0, 0), S_OK) << n;
        std::shared_ptr<MsgServiceAdmin> s;
        EXPECT_EQ(admin->AdminServices(n, "", 0, 0, s), S_OK) << n;
    }
    size_t files = 0;
    // Every regular file under the temporary directory must sit directly in ProfileDirectory and
    // be readable and writable by the owner only, with one file per profile name.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(e.path().parent_path(), std::filesystem::path(ProfileDirectory()));
        EXPECT_EQ(e.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(files, std::size(names));
    std::shared_ptr<Table> t;
    ASSERT_EQ(admin->GetProfileTable(MAPI_UNICODE, t), S_OK);
    uint32_t count = 0;
    ASSERT_EQ(t->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, std::size(names));
    for (const auto& n : names) EXPECT_EQ(admin->DeleteProfile(n, 0), S_OK) << n;
}

TEST_F(SessionTest, InMemoryStoreStandsInForAPstPath) {
    const std::string path = "/virtual/sample.pst";
    // The registration maps the path to the memory store, and it is only needed while logon opens
    // the store; the store keeps working after it is removed.
    RegisterStoreForPath(path, Testing::BuildSampleMemoryStore());
    CreatePstProfile("memory", path);
    std::shared_ptr<Session> session;
    auto store = LogonAndOpenDefaultStore("memory", session);
    UnregisterStoreForPath(path);
    ASSERT_TRUE(store);
    PropValue name;
    ASSERT_EQ(GetOneProp(*store, PR_DISPLAY_NAME_W, name), S_OK);
    // "Outlook" is the display name given to the MemoryStore when BuildSampleMemoryStore
    // constructs it.
    EXPECT_EQ(name.s, "Outlook");
    EntryId inbox;
    std::string cls;
    ASSERT_EQ(store->GetReceiveFolder("IPM.Note", 0, inbox, cls), S_OK);
    uint32_t type = 0;
    std::shared_ptr<Unknown> u;
    EXPECT_EQ(session->OpenEntry(inbox, 0, type, u), S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
