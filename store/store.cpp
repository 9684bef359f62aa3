/*
 * Creates and removes the temporary profiles that each name one PST, logs on to such a profile,
 * opens its default store and fills the store's special-folder table. CreatePstProfile first
 * clears stale profiles, then creates a uniquely named profile, adds the PST service and points it
 * at the file, and deletes the profile again if a later step fails. DeleteProfile and the stale
 * sweep also drop the profile's settings-store key. A Session logs on by name and hands the
 * default store to Store::Attach, which takes four folders from the store, the rest from the
 * Inbox, and searches the store when it names no subtree.
 */
#include "store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/import_params.h"
#include "core/log.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/profiles.h"
#include "platform/mapi/store_objects.h"
#include "platform/registry/settings_store.h"
#include "platform/rtf/compressed_rtf.h"
#include "store/cache_file_folders.h"
#include "store/folder_walk.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

constexpr uint32_t kLogonFlags = 0x80008032;  // UNICODE | NO_MAIL | EXTENDED | EXPLICIT_PROFILE | NEW_SESSION
constexpr uint32_t kOpenStoreFlags = 0x1B1;   // NO_DIALOG | BEST_ACCESS | TEMPORARY | NO_MAIL | ONLINE
// The second set of open flags, used only when the store rejects the first as unknown.
constexpr uint32_t kOpenStoreFlagsOffline = 0xB1;

// An empty string when getcwd fails; RestoreDirectory then does nothing.
std::string CurrentDirectory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

void RestoreDirectory(const std::string& dir) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) LogMessage("Could not restore the current directory %s", dir);
}

// The settings-store key of a profile's PST section.
std::string ProfileSettingsKey(const std::string& profileName) {
    return std::string(Registry::kCurrentUser) + "\\" + kProfilesRoot + profileName + kPstSectionSuffix;
}

// The values written for the PST section of client versions 12 and 14. Their
// meaning is the client's; they are kept in the settings store under the
// profile's section key, as 4-byte values.
bool WriteClientVersionTuning(const std::string& profileName, int outlookVersion) {
    // Other versions write nothing and count as success.
    if (outlookVersion != 12 && outlookVersion != 14) return true;
    std::string key = ProfileSettingsKey(profileName);
    Registry::SettingsStore settings(Registry::SettingsStore::DefaultPath());
    auto result = settings.Update([&](Registry::RegistryData& data) {
        data.CreateKey(key);
        if (outlookVersion == 12) {
            data.SetDword(key, "0003036f", 0x0001E666);
            data.SetDword(key, "00030397", 0x00000064);
            data.SetDword(key, "00030429", 0x00000002);
        } else {
            data.SetDword(key, "0003036f", 0x00023578);
        }
    });
    // Only a failed write for version 12 returns false; for version 14 a failed write still
    // returns true.
    if (!result.ok && outlookVersion == 12) {
        LogMessage("%s: could not write the PST section settings: %s", MessageCatalog::Text("ERR_ERROR"), result.error);
        return false;
    }
    return true;
}

// The tuning goes with its profile: every import has a profile of its own,
// and their keys would pile up in the settings file.
void DeleteProfileSettings(const std::string& profileName) {
    const std::string key = ProfileSettingsKey(profileName);
    Registry::SettingsStore settings(Registry::SettingsStore::DefaultPath());
    // Reading first avoids an Update when the profile never had a settings key.
    if (!settings.Read().data.HasKey(key)) return;
    settings.Update([&](Registry::RegistryData& data) { data.DeleteKey(key); });
}

}  // namespace

// For 9:05:07 this gives kProfilePrefix followed by "09_05_07".
std::string ProfileNameForTime(int hour, int minute, int second) {
    return Format("%s%02d_%02d_%02d", kProfilePrefix, hour, minute, second);
}

std::string UniqueProfileName(int hour, int minute, int second) {
    // The pid and a 32-bit random value padded to eight hex digits are appended, for example
    // "<time name>_4211_0000abcd".
    std::random_device random;
    return Format("%s_%d_%08x", ProfileNameForTime(hour, minute, second), static_cast<int>(getpid()),
                  static_cast<uint32_t>(random()));
}

bool IsStaleProfile(const std::string& name) {
    // The prefix may appear anywhere in the name, not only at its start.
    if (name.find(kProfilePrefix) == std::string::npos) return false;
    bool ownedHere = false;
    // A profile counts as stale when its owning process is not running or when that owner is this
    // process.
    return !ProfileOwnerRunning(name, &ownedHere) || ownedHere;
}

void DeleteStaleProfiles(ProfAdmin& profileAdmin) {
    std::shared_ptr<Table> table;
    if (Failed(profileAdmin.GetProfileTable(0, table))) return;
    RowSet rows;
    std::vector<uint32_t> cols = {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE};
    if (Failed(QueryAllRows(*table, &cols, nullptr, nullptr, rows))) return;
    for (const Row& row : rows) {
        // Rows whose first column is not an 8-bit string, including error values, are skipped.
        if (row.empty() || PROP_TYPE(row[0].tag) != PT_STRING8) continue;
        if (!IsStaleProfile(row[0].s)) continue;
        // The result of the delete is not checked, and the settings key is removed either way.
        profileAdmin.DeleteProfile(row[0].s, 0);
        DeleteProfileSettings(row[0].s);
    }
}

bool CreatePstProfile(const std::string& pstPath, bool noUi, int outlookVersion, std::string& profileNameOut) {
    std::shared_ptr<ProfAdmin> admin;
    if (Failed(MAPIAdminProfiles(0, admin))) return false;
    // Stale profiles are cleared before the new one is made, so a failed earlier import does not
    // leave its profile behind.
    DeleteStaleProfiles(*admin);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string name = UniqueProfileName(local.tm_hour, local.tm_min, local.tm_sec);
    // The name is handed out before the profile exists, so the caller has it even when creation
    // fails.
    profileNameOut = name;

    if (Failed(admin->CreateProfile(name, "", 0, 0))) {
        // The count logged excludes this function's own reference to the admin object.
        LogMessage("IPROFADMIN RefCount: %u", static_cast<unsigned>(admin.use_count() - 1));
        return false;
    }
    std::shared_ptr<MsgServiceAdmin> services;
    if (Failed(admin->AdminServices(name, "", 0, 0, services))) {
        LogMessage("IPROFADMIN RefCount: %u", static_cast<unsigned>(admin.use_count() - 1));
        return false;
    }
    // Without UI allowed the service is created silently; if the service rejects the UI flag as
    // unknown, it is created again with no flags, and those flags are reused when configuring.
    uint32_t flags = noUi ? 0 : SERVICE_UI_ALLOWED;
    HRESULT hr = services->CreateMsgService(kPstServiceName, kPstServiceDisplayName, 0, flags);
    if (hr == MAPI_E_UNKNOWN_FLAGS) {
        flags = 0;
        hr = services->CreateMsgService(kPstServiceName, kPstServiceDisplayName, 0, flags);
    }
    std::string uid;
    if (Succeeded(hr)) {
        std::shared_ptr<Table> table;
        hr = services->GetMsgServiceTable(0, table);
        RowSet rows;
        if (Succeeded(hr)) hr = table->SetColumns({PR_SERVICE_UID, PR_DISPLAY_NAME_W}, 0);
        // The profile is new, so the first row of its service table is taken as the PST service
        // just created.
        if (Succeeded(hr)) hr = table->QueryRows(1, 0, rows);
        // An empty or unreadable first row is turned into a failure, so the profile is deleted
        // below instead of being left without a service.
        if (Succeeded(hr) && (rows.empty() || rows[0].empty() || rows[0][0].IsError())) hr = MAPI_E_NOT_FOUND;
        if (Succeeded(hr)) uid = rows[0][0].s;
    }
    if (Failed(hr)) {
        services.reset();
        admin->DeleteProfile(name, 0);
        return false;
    }
    PropValue path = PropValue::String(PR_PST_PATH, pstPath);
    // The PST path is the only property written to the service.
    hr = services->ConfigureMsgService(uid, 0, flags, {path});
    services.reset();
    if (Failed(hr)) {
        // A profile without its PST cannot be logged on to; do not leave it.
        LogMessage("ConfigureMsgService failed: %x", static_cast<uint32_t>(hr));
        admin->DeleteProfile(name, 0);
        return false;
    }
    // The result is not checked; the profile stays in place either way.
    WriteClientVersionTuning(name, outlookVersion);
    return true;
}

bool DeleteProfile(const std::string& profileName) {
    std::shared_ptr<ProfAdmin> admin;
    if (Failed(MAPIAdminProfiles(0, admin))) return false;
    const bool deleted = Succeeded(admin->DeleteProfile(profileName, 0));
    // The settings key is removed even when the profile deletion fails, and the result still
    // reports the deletion alone.
    DeleteProfileSettings(profileName);
    return deleted;
}

bool LoadCompressedRtfLibrary() {
    // The decompressor is our own (platform/rtf); it is checked once per
    // process on a known document instead of being located on disk.
    static const bool ok = [] {
        // A short document marked as converted from HTML is compressed and decompressed; the check
        // passes only if the round trip returns it unchanged.
        const std::string rtf = "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag1 <p>}x}";
        std::string out;
        return Platform::Rtf::Decompress(Platform::Rtf::CompressLzfu(rtf), out) == Platform::Rtf::RtfStatus::Ok &&
               out == rtf;
    }();
    return ok;
}

Session::~Session() { Logoff(); }

void Session::Logon(const std::string& profileName) {
    // A second logon on the same Session throws rather than replacing the open session.
    if (session_) throw LogonException(E_FAIL, "store/store", __LINE__);
    // The working directory is saved before logon and restored afterwards, whether or not the
    // logon succeeded, as the header promises.
    std::string dir = CurrentDirectory();
    std::shared_ptr<PM::Session> s;
    HRESULT hr = MAPILogonEx(0, profileName, "", kLogonFlags, s);
    RestoreDirectory(dir);
    if (Failed(hr)) throw LogonException(hr, "store/store", __LINE__);
    // The session is kept only after a successful logon, so IsLoggedOn stays false on failure.
    session_ = std::move(s);
}

void Session::Logoff() {
    // Logoff is called on the platform session before the reference is dropped; calling it again
    // is harmless because the pointer is then empty.
    if (session_) session_->Logoff(0);
    session_.reset();
}

void Session::OpenDefaultStore(Store& store) {
    if (!session_) TALVEX_THROW_HR(E_FAIL);
    std::string dir = CurrentDirectory();
    std::shared_ptr<Table> table;
    HRESULT hr = session_->GetMsgStoresTable(0, table);
    uint32_t count = 0;
    RowSet rows;
    // The row count is read first, then every row is fetched from the beginning in a single query.
    if (Succeeded(hr)) hr = table->GetRowCount(0, count);
    if (Succeeded(hr)) hr = table->SetColumns({PR_DEFAULT_STORE, PR_ENTRYID}, 0);
    if (Succeeded(hr)) hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    if (Succeeded(hr)) hr = table->QueryRows(static_cast<int32_t>(count), 0, rows);
    EntryId entryId;
    if (Succeeded(hr)) {
        // An empty table gives MAPI_E_NOT_FOUND and rows with no default store give E_FAIL; the
        // first row whose PR_DEFAULT_STORE is 1 and whose entry ID is readable wins.
        hr = rows.empty() ? MAPI_E_NOT_FOUND : E_FAIL;
        for (const Row& row : rows) {
            if (row.size() == 2 && !row[0].IsError() && row[0].i == 1 && !row[1].IsError()) {
                entryId = row[1].s;
                hr = S_OK;
                break;
            }
        }
    }
    std::shared_ptr<MsgStore> msgStore;
    if (Succeeded(hr)) {
        hr = session_->OpenMsgStore(entryId, kOpenStoreFlags, msgStore);
        // If the first flags are rejected as unknown, the store is opened again with
        // kOpenStoreFlagsOffline.
        if (hr == MAPI_E_UNKNOWN_FLAGS) hr = session_->OpenMsgStore(entryId, kOpenStoreFlagsOffline, msgStore);
    }
    // The directory is restored before any throw, so a failed open also leaves it unchanged.
    RestoreDirectory(dir);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    store.Attach(msgStore, this);
}

// Always throws; the log line records the server and mailbox that were asked for.
void Session::OpenOtherUserStore(const std::string& serverDn, const std::string& mailboxDn, Store&) {
    // A PST profile has no Exchange store manager: the interface query fails
    // as it does with MAPI for a store that is not an Exchange mailbox.
    LogMessage("OpenOtherUserStore: %s%s, %s: no Exchange store in this profile", serverDn, "/cn=Microsoft Private MDB",
               mailboxDn);
    TALVEX_THROW_HR(MAPI_E_INTERFACE_NOT_SUPPORTED);
}

Store::~Store() {
    try {
        // The release is wrapped in try so that an exception while the store is released is logged
        // and does not leave the destructor.
        store_.reset();
    } catch (const std::exception& e) {
        LogMessage("Store destrcutor exception: %s", e.what());
    } catch (...) {
        LogFailure("Unknown Store destructor exception");
    }
}

void Store::Attach(std::shared_ptr<MsgStore> msgStore, Session* session) {
    store_ = std::move(msgStore);
    session_ = session;
    // All previous state is cleared before the null check, so attaching a null store leaves an
    // empty, closed Store.
    for (auto& s : special_) s.clear();
    ledger_ = {};
    headerItemTag_.reset();
    if (!store_) return;
    headerItemTag_ = LookUpHeaderItemTag(*store_);

    std::vector<PropValue> v;
    store_->GetProps(
        {PR_IPM_SUBTREE_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_SENTMAIL_ENTRYID}, 0, v);
    // The four values come back in request order, so index i fills storeSlots[i]; an error value
    // leaves its slot empty.
    const int storeSlots[] = {kIpmSubtree, kOutbox, kDeletedItems, kSentItems};
    for (size_t i = 0; i < v.size() && i < 4; ++i)
        if (!v[i].IsError()) special_[storeSlots[i]] = v[i].s;

    // The Inbox slots are read first; FillSpecialFolders then searches the store only if no
    // subtree entry ID was found.
    ReadInboxSlots();
    FillSpecialFolders();
}

void Store::ReadInboxSlots() {
    std::vector<PropValue> v;
    std::string cls;
    // The Inbox slot is cleared on failure, so a partly written ID is never kept.
    if (Failed(store_->GetReceiveFolder("", 0, special_[kInbox], cls))) {
        special_[kInbox].clear();
        return;
    }
    uint32_t type = 0;
    std::shared_ptr<Unknown> obj;
    if (Failed(store_->OpenEntry(special_[kInbox], MAPI_DEFERRED_ERRORS, type, obj))) return;
    auto inbox = std::dynamic_pointer_cast<Folder>(obj);
    if (!inbox) return;
    inbox->GetProps({PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID, PR_IPM_DRAFTS_ENTRYID, PR_IPM_JOURNAL_ENTRYID,
                     PR_IPM_NOTE_ENTRYID, PR_IPM_TASK_ENTRYID, PR_ADDITIONAL_REN_ENTRYIDS},
                    0, v);
    // The first six values map in order onto inboxSlots; the seventh is multi-valued and fills up
    // to five slots, kConflicts through kJunkMail, in its order.
    const int inboxSlots[] = {kCalendar, kContacts, kDrafts, kJournal, kNotes, kTasks};
    for (size_t i = 0; i < v.size() && i < 6; ++i)
        if (!v[i].IsError()) special_[inboxSlots[i]] = v[i].s;
    if (v.size() == 7 && !v[6].IsError()) {
        for (size_t i = 0; i < v[6].mvs.size() && i < 5; ++i) special_[kConflicts + i] = v[6].mvs[i];
    }
}

void Store::FillSpecialFolders() {
    // A store that names its subtree is not searched.
    if (!special_[kIpmSubtree].empty()) return;
    // An Exchange cache file: the store object names none of its folders.
    FindCacheFileFolders(*store_, special_);
}

bool Store::IsStoreOf(const std::string& pstPath, std::string& problem) const {
    if (!store_) {
        problem = "no store is open";
        return false;
    }
    PropValue entryId;
    std::optional<std::string> path;
    // The path comes from the store's own entry ID; if the entry ID cannot be read, the path stays
    // empty and the check fails.
    if (GetOneProp(*store_, PR_ENTRYID, entryId) == S_OK && !entryId.IsError()) path = PathOfPstStoreEntryId(entryId.s);
    if (!path || *path != pstPath) {
        problem =
            Format("the store that was opened is %s, not %s", path ? *path : std::string("of no known file"), pstPath);
        return false;
    }
    const std::optional<StoreFile> file = FileOfStore(*store_);
    if (!file) return true;  // a store built in code for that path
    struct stat st {};
    if (::stat(pstPath.c_str(), &st) != 0) {
        problem = Format("%s: %s", pstPath, std::strerror(errno));
        return false;
    }
    // Path, device and inode must all match, so a file replaced or moved at that path since it was
    // opened is reported.
    if (file->path != pstPath || file->device != static_cast<uint64_t>(st.st_dev) ||
        file->inode != static_cast<uint64_t>(st.st_ino)) {
        problem = Format(
            "the file that was opened as %s is not the one found there now (device %u inode %u "
            "opened, device %u inode %u there)",
            pstPath, file->device, file->inode, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
        return false;
    }
    return true;
}

// Each filled slot is compared with CompareEntryIDs rather than by bytes, and the first matching
// slot is returned.
int Store::SpecialFolderOf(const std::string& entryId) const {
    if (!store_ || entryId.empty()) return kNoSpecialFolder;
    for (int slot = 0; slot < kSpecialFolderCount; ++slot) {
        if (special_[slot].empty()) continue;
        bool same = false;
        if (Succeeded(store_->CompareEntryIDs(entryId, special_[slot], 0, same)) && same) return slot;
    }
    return kNoSpecialFolder;
}

void Store::GetRootFolder(MapiFolder& folderOut) const {
    if (!store_) throw FolderNotFoundException(E_FAIL, "store/store", __LINE__);
    std::vector<PropValue> v;
    HRESULT hr = store_->GetProps({PR_IPM_SUBTREE_ENTRYID}, MAPI_UNICODE, v);
    // A store that does not name its subtree (an Exchange cache file) was
    // searched when it was attached.
    if ((Failed(hr) || v.size() != 1 || v[0].IsError()) && !special_[kIpmSubtree].empty()) {
        hr = S_OK;
        v.assign(1, PropValue::String(PR_IPM_SUBTREE_ENTRYID, special_[kIpmSubtree]));
    }
    if (Failed(hr) || v.size() != 1 || v[0].IsError()) {
        // MAPI_E_NOT_FOUND is reported only for a warning return whose single value is a not-found
        // error; every other failure becomes E_FAIL.
        HRESULT code = (hr == MAPI_W_ERRORS_RETURNED && v.size() == 1 && v[0].Error() == MAPI_E_NOT_FOUND)
                           ? MAPI_E_NOT_FOUND
                           : E_FAIL;
        throw FolderNotFoundException(code, "store/store", __LINE__);
    }
    uint32_t type = 0;
    std::shared_ptr<Unknown> obj;
    hr = store_->OpenEntry(v[0].s, MAPI_BEST_ACCESS, type, obj);
    auto folder = std::dynamic_pointer_cast<Folder>(obj);
    // A successful open that yields something other than a folder is treated the same as a failed
    // open.
    if (Failed(hr) || !folder) {
        LogMessage("Com Exception hr(0x%x): %s", static_cast<uint32_t>(hr), "the IPM subtree cannot be opened");
        throw ::Talvex::TalvexException("Could not open IPM Subtree.Check Profile Privileges.", "COM Exception");
    }
    // The subtree becomes the root, with "/" as both its name and its path.
    folderOut = MapiFolder(folder, "/", v[0].s, "/");
}

}  // namespace Talvex::MAPI
