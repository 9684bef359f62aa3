// The item handler of the first folder walk: decides, for every PST folder,
// the server folder that receives its items (a system folder for the special
// folders, a folder found or created by name for the others), and lists the
// folders whose items the second walk imports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/import_params.h"
#include "import/folder_map.h"
#include "rpc/mailbox.h"
#include "store/folder_walk.h"
#include "store/store.h"

namespace Talvex {

class FolderTreeReplicator : public MAPI::IItemHandler {
public:
    FolderTreeReplicator(MAPI::Store& store, FolderMap& folderMap, std::vector<MAPI::MapiFolder>& foldersToImport,
                         Rpc::Mailbox& mailbox, ImportParams& params, std::string targetAccount);

    // Loads the server's folder tree of the target account.
    void Prepare();

    // A dry run: folders that do not exist are not created but listed in
    // `wouldCreate` (their PST path and the name they would get), and get
    // ids of their own above every real one, so the walk goes on as it would.
    void SetDryRun(std::vector<std::string>* wouldCreate) { wouldCreate_ = wouldCreate; }

    bool BeginFolder(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent) override;
    void EndFolder(const MAPI::MapiFolder& folder) override;
    void OnMail(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    void OnContact(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    void OnNewAppointmentOrTask(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}
    void OnMeetingRequest(MAPI::MapiMessage&, const MAPI::MapiFolder&) override {}

    // What a PST folder is to the import; public for the table of special folders.
    enum class Kind { Root, Inbox, Trash, Junk, Sent, Drafts, Contacts, Calendar, Tasks, Outbox, User };

private:
    // Where a folder's items go: the server folder (none or -1 when it cannot
    // be had), and whether its items and subfolders are left out by choice.
    struct Placement {
        std::optional<int64_t> id;
        bool skipped = false;
    };

    Kind KindOf(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent) const;
    Placement PlaceRoot(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent);
    Placement PlaceJunk();
    Placement PlaceSpecial(Kind kind);
    // Whether a folder whose import switch is `imported` is skipped (and says so).
    bool SkipUnless(bool imported);
    // A user folder below the junk folder: its items go to the junk folder.
    void WarnJunkSubfolder();
    // A user folder no server name could be formed for: reported as lost.
    bool LoseUnnamed(const MAPI::MapiFolder& folder);
    // Maps the folder to its placement and makes it the current parent.
    bool Enter(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent, const Placement& place);
    // The server folder for a user folder (or the root's own folder) under
    // the current parent; -1 when it cannot be had, none when no name could
    // be formed.
    std::optional<int64_t> CreateOrReuse(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent, bool isRoot);
    std::optional<std::string> NameFor(const MAPI::MapiFolder& folder, const MAPI::MapiFolder* parent, bool isRoot);
    int64_t Create(const std::string& name, const MAPI::MapiFolder& folder);
    void Push(int64_t parent) { parents_.push_back(parent); }

    MAPI::Store& store_;
    FolderMap& folderMap_;
    std::vector<MAPI::MapiFolder>& foldersToImport_;
    Rpc::Mailbox& mailbox_;
    std::unique_ptr<Rpc::Folder> serverTree_;
    int64_t currentParent_ = kServerRootId;
    std::vector<int64_t> parents_;
    ImportParams& params_;
    std::string targetAccount_;
    bool inJunk_ = false;
    std::map<std::pair<std::string, int64_t>, int64_t> created_;  // (lowercase name, parent) -> id
    int64_t junkParent_ = -1;
    int64_t junkId_ = -1;
    std::vector<std::string>* wouldCreate_ = nullptr;
    int64_t nextDryRunId_ = int64_t{1} << 40;
};

}  // namespace Talvex
