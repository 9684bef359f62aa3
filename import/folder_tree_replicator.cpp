/*
 * Mirrors a PST folder tree onto server folders during a depth-first walk, with BeginFolder called
 * on entering each folder and EndFolder on leaving it. BeginFolder classifies the folder, picks or
 * creates its server folder, records the mapping in folderMap_ and queues the folder in
 * foldersToImport_ unless it is skipped. currentParent_ is the server folder that new children go
 * under, and parents_ is a stack that each BeginFolder pushes once and EndFolder pops. While
 * inJunk_ is set, everything is mapped to the junk folder itself. Prepare fetches the server's
 * existing tree; without it, only folders created in this run are reused.
 */
#include "import/folder_tree_replicator.h"

#include <strings.h>

#include <algorithm>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "import/folder_name.h"
#include "import/relogon.h"

namespace Talvex {
namespace {

namespace PM = Platform::Mapi;

constexpr const char* kRootFolderName = "PST Root Folder";

// Case-insensitive comparison through strcasecmp, used both for special-folder names and for
// sibling collisions.
bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Folds ASCII letters only, independent of locale; used to build the created_ key.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Display names of a folder's subfolders; none when the table cannot be read.
std::optional<std::vector<std::string>> SubfolderNames(const MAPI::MapiFolder& folder) {
    if (!folder.IsOpen()) return std::nullopt;
    std::shared_ptr<PM::Table> table;
    if (folder.Object().GetHierarchyTable(PM::MAPI_UNICODE, table) != PM::S_OK || !table) return std::nullopt;
    const std::vector<uint32_t> columns = {PM::PR_DISPLAY_NAME_W};
    PM::RowSet rows;
    if (PM::QueryAllRows(*table, &columns, nullptr, nullptr, rows) != PM::S_OK) return std::nullopt;
    std::vector<std::string> names;
    // Rows whose name column is an error are dropped, so the list can be shorter than the real
    // number of subfolders.
    for (const PM::Row& row : rows)
        if (!row.empty() && !row[0].IsError()) names.push_back(row[0].s);
    return names;
}

// False for a closed folder and on any failure to read the count; the root then gets no folder of
// its own.
bool HoldsItems(const MAPI::MapiFolder& folder) {
    std::shared_ptr<PM::Table> table;
    uint32_t count = 0;
    return folder.IsOpen() && folder.Object().GetContentsTable(PM::MAPI_UNICODE, table) == PM::S_OK && table &&
           table->GetRowCount(0, count) == PM::S_OK && count > 0;
}

}  // namespace

FolderTreeReplicator::FolderTreeReplicator(MAPI::Store& store, FolderMap& folderMap,
                                           std::vector<MAPI::MapiFolder>& foldersToImport, Rpc::Mailbox& mailbox,
                                           ImportParams& params, std::string targetAccount)
    : store_(store),
      folderMap_(folderMap),
      foldersToImport_(foldersToImport),
      mailbox_(mailbox),
      params_(params),
      targetAccount_(std::move(targetAccount)) {}

void FolderTreeReplicator::Prepare() {
    serverTree_ = WithRelogon(mailbox_, [&] { return mailbox_.GetFolders(targetAccount_); });
}

FolderTreeReplicator::Kind FolderTreeReplicator::KindOf(const MAPI::MapiFolder& folder,
                                                        const MAPI::MapiFolder* parent) const {
    const int slot = store_.SpecialFolderOf(folder.EntryId());
    // The first folder visited, which has no parent, is the root whatever its slot.
    if (parent == nullptr || slot == MAPI::kIpmSubtree) return Kind::Root;
    // Top-level folders named like the special ones take their role, as a
    // PST copied from another profile keeps the names but not the entry IDs.
    if (store_.SpecialFolderOf(parent->EntryId()) == MAPI::kIpmSubtree) {
        static const std::pair<const char*, Kind> overrides[] = {
            {"Inbox", Kind::Inbox},     {"Calendar", Kind::Calendar},   {"Contacts", Kind::Contacts},
            {"Drafts", Kind::Drafts},   {"Deleted Items", Kind::Trash}, {"Junk E-mail", Kind::Junk},
            {"Sent Items", Kind::Sent}, {"Tasks", Kind::Tasks}};
        // Checked case-insensitively and before the slot, so a top-level "Inbox" takes the inbox
        // role even if the store's slots say otherwise.
        for (const auto& [name, kind] : overrides)
            if (SameText(folder.Name(), name)) return kind;
    }
    // Below the top level only the store's special-folder slots count, and any other folder is
    // User.
    switch (slot) {
    case MAPI::kInbox: return Kind::Inbox;
    case MAPI::kCalendar: return Kind::Calendar;
    case MAPI::kContacts: return Kind::Contacts;
    case MAPI::kDrafts: return Kind::Drafts;
    case MAPI::kTasks: return Kind::Tasks;
    case MAPI::kOutbox: return Kind::Outbox;
    case MAPI::kDeletedItems: return Kind::Trash;
    case MAPI::kSentItems: return Kind::Sent;
    case MAPI::kJunkMail: return Kind::Junk;
    default: return Kind::User;
    }
}

// The special folders that stand for a server folder of their own: the log
// line that names them, that server folder, and the switch that imports their
// items (none: always imported). The root, the junk folder (whose subfolders
// fold into it) and the outbox (never imported) take steps of their own.
struct SpecialFolder {
    FolderTreeReplicator::Kind kind;
    const char* logText;
    int64_t serverId;
    // Points at an ImportParams flag; a folder whose row has one is skipped when that flag is
    // false.
    bool ImportParams::*importSwitch;
};

// Every Kind that reaches the default branch of BeginFolder has a row here, and PlaceSpecial
// relies on this because it dereferences its search result unchecked.
constexpr SpecialFolder kSpecialFolders[] = {
    {FolderTreeReplicator::Kind::Inbox, "(FR): Detected special folder (inbox)", kServerInboxId, nullptr},
    {FolderTreeReplicator::Kind::Calendar, "(FR): Detected special folder (calendar)", kServerCalendarId, nullptr},
    {FolderTreeReplicator::Kind::Contacts, "(FR): Detected special folder (contacts)", kServerContactsId, nullptr},
    {FolderTreeReplicator::Kind::Drafts, "(FR): Detected special folder (drafts)", kServerDraftsId, nullptr},
    {FolderTreeReplicator::Kind::Tasks, "(FR): Detected special folder (Task)", kServerTasksId, nullptr},
    {FolderTreeReplicator::Kind::Sent, "(FR): Detected special folder (sent)", kServerSentId,
     &ImportParams::importSentItems},
    {FolderTreeReplicator::Kind::Trash, "(FR): Detected special folder (trash)", kServerTrashId,
     &ImportParams::importDeletedItems},
};

// Returns whether the walk goes into the folder's subfolders. Every path pushes onto parents_
// exactly once, and EndFolder pops that entry.
bool FolderTreeReplicator::BeginFolder(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent) {
    LogMessage("(FR): Entering folder: %s", folder.Name());
    Placement place;
    const Kind kind = KindOf(folder, parent);
    switch (kind) {
    case Kind::Root: place = PlaceRoot(folder, parent); break;
    case Kind::Junk: place = PlaceJunk(); break;
    case Kind::Outbox:
        LogMessage("(FR): Detected special folder (Outbox)");
        Push(currentParent_);
        return false;
    case Kind::User:
        // Under the junk folder no server folder is made; the placement stays default and Enter
        // maps the folder to the junk folder.
        if (inJunk_) {
            WarnJunkSubfolder();
            break;
        }
        LogMessage("(FR): Handling user-defined folder");
        place.id = CreateOrReuse(folder, parent, false);
        // An empty id means no name could be formed. A failed creation returns -1 instead, and
        // Enter handles that case.
        if (!place.id) return LoseUnnamed(folder);
        break;
    default: place = PlaceSpecial(kind); break;
    }
    return Enter(folder, parent, place);
}

FolderTreeReplicator::Placement FolderTreeReplicator::PlaceRoot(const MAPI::MapiFolder& folder,
                                                                const MAPI::MapiFolder* parent) {
    LogMessage("(FR): Detected special folder (root)");
    // The root's items default to the server root; only a PST root that holds items gets a folder
    // of its own.
    Placement place{kServerRootId};
    params_.rootFolderId = kServerRootId;
    if (HoldsItems(folder)) {
        place.id = CreateOrReuse(folder, parent, true);
        // If the root's own folder could not be named or created, rootFolderId is set to -1.
        params_.rootFolderId = place.id.value_or(-1);
    }
    return place;
}

FolderTreeReplicator::Placement FolderTreeReplicator::PlaceJunk() {
    LogMessage("(FR): Detected special folder (spam)");
    inJunk_ = true;
    // Saved so that Enter can push the junk folder's parent for every folder inside it.
    junkParent_ = currentParent_;
    junkId_ = kServerJunkId;
    // The junk folder always maps to the server junk folder, but it is skipped for import unless
    // importJunk is set.
    return {kServerJunkId, SkipUnless(params_.importJunk)};
}

FolderTreeReplicator::Placement FolderTreeReplicator::PlaceSpecial(Kind kind) {
    const SpecialFolder& special = *std::find_if(std::begin(kSpecialFolders), std::end(kSpecialFolders),
                                                 [kind](const SpecialFolder& row) { return row.kind == kind; });
    LogMessage(special.logText);
    // Rows without a switch are never skipped. For example, with importSentItems false, Sent Items
    // is mapped but neither queued nor descended into.
    return {special.serverId, special.importSwitch != nullptr && SkipUnless(params_.*special.importSwitch)};
}

bool FolderTreeReplicator::SkipUnless(bool imported) {
    if (imported) return false;
    LogMessage("(FR): Skipping this folder and children");
    return true;
}

void FolderTreeReplicator::WarnJunkSubfolder() {
    LogMessage("(MI): Sub Folders for JunkMail will not be created.");
    // The user is warned only when junk mail is being imported; otherwise the subfolders are only
    // logged.
    if (params_.importJunk && params_.progress)
        params_.progress->ReportWarning(MessageCatalog::Text("WARN_JUNK_SUBFOLDERS"));
}

bool FolderTreeReplicator::LoseUnnamed(const MAPI::MapiFolder& folder) {
    // No name could be formed: its own items are lost, its subfolders still go below its parent.
    LogMessage("(FR): No server name could be formed for folder %s", folder.Path());
    // A folder whose item count cannot be read reports 0 lost items.
    const auto items = MAPI::ContentCount(folder).value_or(0);
    if (params_.progress) {
        params_.progress->ReportError(MessageCatalog::Text("ERR_CREATE_FOLDER"), folder.Path(), std::string("no name"),
                                      static_cast<int32_t>(items));
        params_.progress->CountLostItems(static_cast<int32_t>(items));
    }
    Push(currentParent_);  // EndFolder pops
    return true;
}

bool FolderTreeReplicator::Enter(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent,
                                 const Placement& place) {
    // Inside the junk folder any placement is accepted, since junkId_ replaces it.
    if (!inJunk_ && (!place.id || *place.id == -1)) {
        // Its items could only be refused one by one, and in a row they would
        // end the whole import at the threshold: the folder is left out as a
        // whole, reported once (Create), and tried again by the next run.
        LogMessage("(FR): Call the cavalry, we have a problem.");
        Push(currentParent_);
        return false;
    }
    // A skipped folder is still mapped below, so its server id is known, but its items are not
    // queued.
    if (!place.skipped) {
        LogMessage("(FR): Child folders will be processed");
        foldersToImport_.push_back(folder);
    }
    if (inJunk_) {
        // Everything below the junk folder lands in the junk folder itself.
        folderMap_.Map(folder.EntryId(), parent ? parent->EntryId() : std::string(), junkId_);
        Push(junkParent_);
        currentParent_ = junkId_;
        return true;
    }
    folderMap_.Map(folder.EntryId(), parent ? parent->EntryId() : std::string(), *place.id);
    Push(currentParent_);
    // The root's own items may have a folder of their own; its subfolders
    // still go directly below the server's root.
    currentParent_ = parent == nullptr ? kServerRootId : *place.id;
    return !place.skipped;
}

void FolderTreeReplicator::EndFolder(const MAPI::MapiFolder& folder) {
    LogMessage("(FR): Leaving folder %s", folder.Name());
    // Junk mode ends when the folder being left is the store's junk folder or is named exactly
    // "Junk E-mail".
    if (store_.SpecialFolderOf(folder.EntryId()) == MAPI::kJunkMail || folder.Name() == "Junk E-mail") inJunk_ = false;
    // Guarded so that an extra EndFolder leaves currentParent_ unchanged instead of popping an
    // empty stack.
    if (!parents_.empty()) {
        currentParent_ = parents_.back();
        parents_.pop_back();
    }
}

std::optional<std::string> FolderTreeReplicator::NameFor(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent,
                                                         bool isRoot) {
    // The root always gets the fixed name, whatever the PST calls it.
    const auto cleaned = CleanFolderName(isRoot ? kRootFolderName : folder.Name());
    if (!cleaned) return std::nullopt;
    std::string name = cleaned->text;
    if (isRoot) {
        // A top-level folder of that name would take the root's place.
        const auto children = SubfolderNames(folder);
        // A failed subfolder read is treated like a clash, so the suffix is added whenever a clash
        // cannot be ruled out.
        if (!children || std::any_of(children->begin(), children->end(),
                                     [](const std::string& n) { return SameText(n, kRootFolderName); }))
            name += EntryIdSuffix(folder.EntryId());
    } else if (cleaned->changed) {
        // Siblings whose names clean to the same text need telling apart.
        const auto siblings = parent ? SubfolderNames(*parent) : std::nullopt;
        const auto sameName = [&name](const std::string& sibling) {
            const auto other = CleanFolderName(sibling);
            return other && SameText(other->text, name);
        };
        // The count includes the folder itself, so 2 means another sibling cleans to the same
        // text. For example, beside a sibling "a|b", the folder "a:b" becomes "a|b" plus its
        // entry-ID suffix, while "a|b" keeps its name because cleaning did not change it.
        if (!siblings || std::count_if(siblings->begin(), siblings->end(), sameName) >= 2)
            name += EntryIdSuffix(folder.EntryId());
    }
    // Cut last, so the result never exceeds 128 UTF-16 units.
    return CutFolderName(std::move(name));
}

std::optional<int64_t> FolderTreeReplicator::CreateOrReuse(const MAPI::MapiFolder& folder,
                                                           const MAPI::MapiFolder* parent, bool isRoot) {
    const auto formed = NameFor(folder, parent, isRoot);
    if (!formed) return std::nullopt;
    std::string name = *formed;

    // Without a fetched server tree, only folders created in this run can be reused.
    if (serverTree_) {
        if (auto found = mailbox_.FindChildFolder(*serverTree_, currentParent_, name)) {
            // Ids 1 to 15 are the range of the server system-folder constants; an existing folder
            // outside that range is reused as it is.
            if (found->id < 1 || found->id > 15) {
                LogMessage("(FR): Folder exists on talvex - fid is %d", found->id);
                return found->id;
            }
            // The name belongs to a system folder: use a name of our own.
            name = CutFolderName(name + EntryIdSuffix(folder.EntryId()));
            if (auto again = mailbox_.FindChildFolder(*serverTree_, currentParent_, name)) {
                LogMessage("(FR): Folder exists on talvex - fid is %d", again->id);
                return again->id;
            }
            const int64_t id = Create(name, folder);
            LogMessage("(FR): Created a new folder %s - fid is %d", name, id);
            return id;
        }
    }
    // The server compares names without regard to case, so this run does too.
    const auto key = std::make_pair(Lower(name), currentParent_);
    if (auto it = created_.find(key); it != created_.end()) {
        LogMessage("(FR): Folder %s already exists on talvex( fid %d ).Using the same one.", name, it->second);
        return it->second;
    }
    const int64_t id = Create(name, folder);
    // A failed creation is not recorded, so a later folder with the same name tries again.
    if (id != -1) created_[key] = id;
    LogMessage("(FR): Created a new folder %s - fid is %d", name, id);
    return id;
}

int64_t FolderTreeReplicator::Create(const std::string& name, const MAPI::MapiFolder& folder) {
    // In a dry run, the path and name are recorded and consecutive ids come from nextDryRunId_, so
    // the rest of the walk continues as if creation had succeeded.
    if (wouldCreate_) {
        wouldCreate_->push_back(folder.Path() + " -> " + name);
        return nextDryRunId_++;
    }
    LogMessage("(FR): Folder does not exist on talvex, attempting to create it");
    // The folder's kind is passed to the server as the view of the new folder.
    const int view = static_cast<int>(MAPI::KindOfFolder(folder));
    try {
        const int64_t id =
            WithRelogon(mailbox_, [&] { return mailbox_.CreateFolder(name, currentParent_, view, targetAccount_); });
        LogMessage("(FR): Created folder %s with id %d with parent id %d", name, id, currentParent_);
        return id;
    } catch (const TalvexException& e) {
        LogMessage("(FR): Failed to create folder %s on talvex", name);
        // Neither the folder's items nor its subfolders are walked: say so
        // once, and count every item they hold as not imported.
        const auto items = static_cast<int32_t>(MAPI::ItemsBelow(folder));
        if (params_.progress) {
            // The cleaned server name is shown beside the path only when it differs from the PST
            // name.
            const std::string shown = name == folder.Name() ? folder.Path() : folder.Path() + " (\"" + name + "\")";
            params_.progress->ReportError(MessageCatalog::Text("ERR_CREATE_FOLDER"), shown, e.Code(), items);
            params_.progress->CountLostItems(items);
        }
        // A return of -1 keeps the id out of created_ and makes Enter leave the folder out.
        return -1;
    }
}

}  // namespace Talvex
