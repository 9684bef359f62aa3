// The MAPI session on the temporary PST profile, the opened store with its
// table of special folders, and the profile that names the PST.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/import_progress.h"
#include "platform/mapi/interfaces.h"
#include "store/address_triple.h"

namespace Talvex::MAPI {

namespace PM = Platform::Mapi;

class MapiFolder;
class Store;

constexpr char kProfilePrefix[] = "T4lv3xPST23Migration";
constexpr char kPstServiceDisplayName[] = "TalvexPSTMigration Message Store";
constexpr char kProfilesRoot[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\";
constexpr char kPstSectionSuffix[] = "\\0a0d020000000000c000000000000046";

// Slots of the special-folder table.
enum SpecialFolder : int {
    kInbox,
    kIpmSubtree,
    kCalendar,
    kContacts,
    kDrafts,
    kJournal,
    kNotes,
    kTasks,
    kOutbox,
    kDeletedItems,
    kSentItems,
    kConflicts,
    kSyncIssues,
    kLocalFailures,
    kServerFailures,
    kJunkMail,
    kSpecialFolderCount,
    kNoSpecialFolder = 1000
};

// Builds the temporary profile for one PST (removing stale ones first) and
// gives its name in `profileNameOut`. `outlookVersion` selects
// the client-version tuning written to the settings store. Imports started
// at the same moment by the same user each get a profile of their own.
bool CreatePstProfile(const std::string& pstPath, bool noUi, int outlookVersion, std::string& profileNameOut);
// Whether a profile is a temporary one that no running import uses: its
// name contains kProfilePrefix and the process that made it has ended (or is
// this one: a process runs one import at a time, and a new one replaces the
// last). A profile of another running import is never stale.
bool IsStaleProfile(const std::string& name);
// Removes every stale profile.
void DeleteStaleProfiles(PM::ProfAdmin& profileAdmin);
// Deletes one profile by name (the worker's cleanup); false when it fails.
bool DeleteProfile(const std::string& profileName);
// The profile name for a local time of day: prefix + "HH_MM_SS".
std::string ProfileNameForTime(int hour, int minute, int second);
// The name of a new temporary profile: ProfileNameForTime + "_<pid>_<8 random
// hex digits>", so that two imports in one second never share a profile.
std::string UniqueProfileName(int hour, int minute, int second);

// The compressed-RTF support (our own decompressor); true once available.
bool LoadCompressedRtfLibrary();

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Throws LogonException; the current directory is the same afterwards.
    void Logon(const std::string& profileName);
    // Throws HRException.
    void OpenDefaultStore(Store& store);
    // Throws HRException or TalvexException.
    void OpenOtherUserStore(const std::string& serverDn, const std::string& mailboxDn, Store& store);
    void Logoff();

    bool IsLoggedOn() const { return session_ != nullptr; }
    PM::Session& Object() const { return *session_; }
    std::shared_ptr<PM::Session> ObjectPtr() const { return session_; }
    // For tests and callers that already hold a platform session.
    void Adopt(std::shared_ptr<PM::Session> session) { session_ = std::move(session); }

    // How the addresses of the items read through this session become SMTP
    // addresses in their conversions: an import installs its directory's
    // translation; without one, only SMTP addresses are taken.
    void SetAddressTranslator(AddressTranslator translator) { translator_ = std::move(translator); }
    PM::HRESULT TranslateAddress(const AddressTriple& triple, std::string& smtpOut) const {
        return translator_ ? translator_(triple, smtpOut) : TranslateSmtpOnly(triple, smtpOut);
    }
    // Where the conversions of this session's items report what they leave
    // out (an attachment that cannot be read); none: the log only.
    void SetProgress(IImportProgress* progress) { progress_ = progress; }
    IImportProgress* Progress() const { return progress_; }

private:
    std::shared_ptr<PM::Session> session_;
    AddressTranslator translator_;
    IImportProgress* progress_ = nullptr;
};

// What the walk of the folder tree learnt of the file's losses, kept with
// the store for the scan of the items that follows it: whether every
// folder's subfolders could be listed, and the folders whose items the
// walk accounts for (node ids): those it reached, whose items are walked,
// left out by rule or counted by the folder's own count, and those it could
// not open but counted by what their parent's table keeps of them.
struct FolderWalkLedger {
    bool walked = false;
    bool treeWhole = true;
    std::set<uint32_t> accountedFolders;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Releases what the store held, keeps the new objects, fills the
    // special-folder table.
    void Attach(std::shared_ptr<PM::MsgStore> msgStore, Session* session);
    // The IPM subtree as the root folder "/"; throws FolderNotFoundException
    // or TalvexException.
    void GetRootFolder(MapiFolder& folderOut) const;

    // Whether the open store is the PST at `pstPath`: the path its profile
    // named, and for a store read from a file, the very file found at that
    // path now (same device and inode as the file that was opened). `problem`
    // says what differs.
    bool IsStoreOf(const std::string& pstPath, std::string& problem) const;

    const std::string& SpecialFolderId(int slot) const { return special_[slot]; }
    // The special-folder slot of a folder entry ID, kNoSpecialFolder if none.
    int SpecialFolderOf(const std::string& entryId) const;

    bool IsOpen() const { return store_ != nullptr; }
    PM::MsgStore& Object() const { return *store_; }
    std::shared_ptr<PM::MsgStore> ObjectPtr() const { return store_; }
    Session* GetSession() const { return session_; }
    FolderWalkLedger& WalkLedger() { return ledger_; }
    // The tag of the store's header-only marker (LookUpHeaderItemTag).
    std::optional<uint32_t> HeaderItemTag() const { return headerItemTag_; }

private:
    // The Inbox (receive folder) and the slots the Inbox names.
    void ReadInboxSlots();
    // A store without an IPM subtree entry ID is searched for its folders.
    void FillSpecialFolders();

    std::shared_ptr<PM::MsgStore> store_;
    Session* session_ = nullptr;
    std::array<std::string, kSpecialFolderCount> special_;
    FolderWalkLedger ledger_;
    std::optional<uint32_t> headerItemTag_;
};

}  // namespace Talvex::MAPI
