/*
 * Finds the special folders of a cache file whose store names no IPM subtree. FindCacheFileFolders
 * tries four ways of finding the subtree and keeps the first that succeeds: the store's root
 * folder entry ID, well-known folder names, the parent of the receive folder, and a folder whose
 * children include calendar, contacts and tasks. It then clears entries of the shared
 * SpecialFolderTable that do not open here, and drops an Inbox outside the subtree. Each empty
 * slot is filled from an entry ID property on the subtree or Inbox, then a child's name, then a
 * child's container class. The Sync Issues subfolders are filled the same way below Sync Issues
 * when that is known.
 */
#include "store/cache_file_folders.h"

#include <strings.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/log.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

struct Child {
    std::string name;
    std::string entryId;
    std::string containerClass;
};

// strcasecmp compares ignoring ASCII letter case.
bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Null when the open fails or the object is not a Folder.
std::shared_ptr<Folder> OpenFolder(MsgStore& store, const std::string& entryId) {
    uint32_t type = 0;
    std::shared_ptr<Unknown> obj;
    if (Failed(store.OpenEntry(entryId, MAPI_BEST_ACCESS, type, obj))) return nullptr;
    return std::dynamic_pointer_cast<Folder>(obj);
}

std::string NameOf(Folder& folder) {
    PropValue v;
    // An empty name when the property is missing or carries an error.
    return Succeeded(GetOneProp(folder, PR_DISPLAY_NAME_W, v)) && !v.IsError() ? v.s : std::string();
}

// A table or query failure yields an empty list, the same as no children.
std::vector<Child> ChildrenOf(Folder& folder) {
    std::shared_ptr<Table> table;
    RowSet rows;
    const std::vector<uint32_t> cols = {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_CONTAINER_CLASS_W};
    if (Failed(folder.GetHierarchyTable(MAPI_UNICODE, table)) || !table ||
        Failed(QueryAllRows(*table, &cols, nullptr, nullptr, rows)))
        return {};
    std::vector<Child> out;
    for (const Row& row : rows) {
        // Rows without a usable entry ID are skipped; a missing name or class becomes "".
        if (row.size() != 3 || row[1].IsError()) continue;
        out.push_back({row[0].IsError() ? "" : row[0].s, row[1].s, row[2].IsError() ? "" : row[2].s});
    }
    return out;
}

// The first match in hierarchy-table order wins.
std::optional<Child> FirstChild(Folder& folder, const std::function<bool(const Child&)>& wanted) {
    for (const Child& c : ChildrenOf(folder))
        if (wanted(c)) return c;
    return std::nullopt;
}

std::optional<Child> ChildNamed(Folder& folder, std::initializer_list<const char*> names) {
    return FirstChild(folder, [&](const Child& c) {
        for (const char* n : names)
            if (Same(c.name, n)) return true;
        return false;
    });
}

// The IPM_SUBTREE folder below a mailbox root, or the folder itself when it
// is one.
std::optional<std::string> SubtreeBelow(MsgStore& store, const std::string& rootEntryId) {
    auto root = OpenFolder(store, rootEntryId);
    if (!root) return std::nullopt;
    // The root itself may already be the subtree.
    if (Same(NameOf(*root), "IPM_SUBTREE")) return rootEntryId;
    if (auto sub = ChildNamed(*root, {"IPM_SUBTREE"})) return sub->entryId;
    return std::nullopt;
}

std::optional<std::string> SubtreeFromStoreRootId(MsgStore& store) {
    std::vector<PropValue> v;
    // Exactly one non-error value is required; anything else is treated as not named.
    if (Failed(store.GetProps({PR_OST_ROOT_FOLDER_ENTRYID}, 0, v)) || v.size() != 1 || v[0].IsError())
        return std::nullopt;
    auto found = SubtreeBelow(store, v[0].s);
    if (!found) LogMessage("Store: the root folder entry ID (0x7C07) of the store names no folder of this file");
    return found;
}

std::optional<std::string> SubtreeByName(MsgStore& store) {
    // The empty entry ID is what this file opens as the store's root folder.
    auto root = OpenFolder(store, "");
    if (!root) return std::nullopt;
    // Checked in order: the root named Root - Mailbox, then a child so named, then a top folder
    // with one of the listed names directly below the root.
    if (Same(NameOf(*root), "Root - Mailbox")) return SubtreeBelow(store, "");
    if (auto mailbox = ChildNamed(*root, {"Root - Mailbox"}))
        if (auto found = SubtreeBelow(store, mailbox->entryId)) return found;
    if (auto top = ChildNamed(
            *root, {"IPM_SUBTREE", "Top of Personal Folders", "Top of Outlook data file", "Top of Information Store"}))
        return top->entryId;
    return std::nullopt;
}

// The Inbox's parent is accepted only when it is neither the store root nor the Inbox itself.
std::optional<std::string> SubtreeAsInboxParent(MsgStore& store, const std::string& inbox) {
    auto folder = inbox.empty() ? nullptr : OpenFolder(store, inbox);
    PropValue parent;
    if (!folder || Failed(GetOneProp(*folder, PR_PARENT_ENTRYID, parent)) || parent.IsError()) return std::nullopt;
    bool isRoot = false;
    auto root = OpenFolder(store, "");
    PropValue rootId;
    if (root && Succeeded(GetOneProp(*root, PR_ENTRYID, rootId)) && !rootId.IsError())
        store.CompareEntryIDs(rootId.s, parent.s, 0, isRoot);
    bool self = false;
    store.CompareEntryIDs(inbox, parent.s, 0, self);
    if (isRoot || self) return std::nullopt;
    return parent.s;
}

// A folder near the top whose children hold the calendar, the contacts and
// the tasks: the subtree of a file whose names are all translated.
std::optional<std::string> SubtreeByClasses(MsgStore& store) {
    // Breadth-first over the root, its children and its grandchildren; a folder qualifies when its
    // children show all three classes (bits 1 | 2 | 4 = 7).
    std::vector<std::string> level = {""};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const std::string& id : level) {
            auto folder = OpenFolder(store, id);
            if (!folder) continue;
            int kinds = 0;
            for (const Child& c : ChildrenOf(*folder)) {
                kinds |= Same(c.containerClass, "IPF.Appointment") ? 1 : 0;
                kinds |= Same(c.containerClass, "IPF.Contact") ? 2 : 0;
                kinds |= Same(c.containerClass, "IPF.Task") ? 4 : 0;
                next.push_back(c.entryId);
            }
            // The root, whose ID is "", never qualifies, even with all three kinds below it.
            if (kinds == 7 && !id.empty()) return id;
        }
        level = std::move(next);
    }
    return std::nullopt;
}

bool Opens(MsgStore& store, const std::string& entryId) {
    return !entryId.empty() && OpenFolder(store, entryId) != nullptr;
}

// The receive folder of a cache file counts as the Inbox only inside the
// subtree (a new store names its root).
bool IsChildOf(MsgStore& store, const std::string& entryId, const std::string& parentId) {
    // False on any failure: a folder that does not open, a parent that cannot be read, or a failed
    // comparison.
    auto folder = OpenFolder(store, entryId);
    PropValue parent;
    bool same = false;
    return folder && Succeeded(GetOneProp(*folder, PR_PARENT_ENTRYID, parent)) && !parent.IsError() &&
           Succeeded(store.CompareEntryIDs(parent.s, parentId, 0, same)) && same;
}

// An entry ID read from a folder property that opens here.
std::optional<std::string> EntryIdOn(MsgStore& store, const std::string& folderId, uint32_t tag) {
    auto folder = OpenFolder(store, folderId);
    PropValue v;
    // The value must open in this store as a folder; an ID from elsewhere counts as missing.
    if (!folder || Failed(GetOneProp(*folder, tag, v)) || v.IsError() || !Opens(store, v.s)) return std::nullopt;
    return v.s;
}

// One special folder and the three ways FillSlot may find it below a parent.
struct SlotRule {
    int slot;
    const char* label;
    uint32_t entryIdTag;  // on the subtree or the Inbox; 0: none
    std::initializer_list<const char*> names;
    const char* containerClass;  // nullptr: the class cannot tell it
};

// Inbox comes first so later rules can read entry ID properties from the Inbox once it is found.
// Junk mail accepts both spellings of its name.
const SlotRule kSubtreeSlots[] = {
    {kInbox, "Inbox", 0, {"Inbox"}, nullptr},
    {kCalendar, "Calendar", PR_IPM_APPOINTMENT_ENTRYID, {"Calendar"}, "IPF.Appointment"},
    {kContacts, "Contacts", PR_IPM_CONTACT_ENTRYID, {"Contacts"}, "IPF.Contact"},
    {kDrafts, "Drafts", PR_IPM_DRAFTS_ENTRYID, {"Drafts"}, nullptr},
    {kJournal, "Journal", PR_IPM_JOURNAL_ENTRYID, {"Journal"}, "IPF.Journal"},
    {kNotes, "Notes", PR_IPM_NOTE_ENTRYID, {"Notes"}, "IPF.StickyNote"},
    {kTasks, "Tasks", PR_IPM_TASK_ENTRYID, {"Tasks"}, "IPF.Task"},
    {kOutbox, "Outbox", 0, {"Outbox"}, nullptr},
    {kDeletedItems, "Deleted Items", 0, {"Deleted Items"}, nullptr},
    {kSentItems, "Sent Items", 0, {"Sent Items"}, nullptr},
    {kSyncIssues, "Sync Issues", 0, {"Sync Issues"}, nullptr},
    {kJunkMail, "Junk E-mail", 0, {"Junk E-mail", "Junk Email"}, nullptr},
};

const SlotRule kSyncIssuesSlots[] = {
    {kConflicts, "Conflicts", 0, {"Conflicts"}, nullptr},
    {kLocalFailures, "Local Failures", 0, {"Local Failures"}, nullptr},
    {kServerFailures, "Server Failures", 0, {"Server Failures"}, nullptr},
};

void FillSlot(MsgStore& store, const SlotRule& rule, const std::string& parentId, SpecialFolderTable& special) {
    std::string& slot = special[rule.slot];
    // A slot already holding an ID that opens is kept.
    if (!slot.empty()) return;
    auto parent = OpenFolder(store, parentId);
    if (!parent) return;
    if (rule.entryIdTag != 0) {
        // The subtree is asked before the Inbox; the first ID that opens wins.
        for (const std::string& holder : {special[kIpmSubtree], special[kInbox]}) {
            if (holder.empty()) continue;
            if (auto id = EntryIdOn(store, holder, rule.entryIdTag)) {
                LogMessage("Store: %s found by the entry ID its parent folders carry", rule.label);
                slot = *id;
                return;
            }
        }
    }
    // A name match is preferred over a container-class match, since names are checked first.
    if (auto c = ChildNamed(*parent, rule.names)) {
        LogMessage("Store: %s found by its name", rule.label);
        slot = c->entryId;
        return;
    }
    if (rule.containerClass) {
        if (auto c = FirstChild(*parent, [&](const Child& x) { return Same(x.containerClass, rule.containerClass); })) {
            LogMessage("Store: %s found by its container class %s (\"%s\")", rule.label, rule.containerClass, c->name);
            slot = c->entryId;
        }
    }
}

}  // namespace

void FindCacheFileFolders(MsgStore& store, SpecialFolderTable& special) {
    struct Source {
        const char* how;
        std::function<std::optional<std::string>()> find;
    };
    // Tried in this order; the first that returns an ID wins.
    const Source sources[] = {
        {"the IPM_SUBTREE below the root folder the store names (0x7C07)",
         [&] { return SubtreeFromStoreRootId(store); }},
        {"its name (IPM_SUBTREE below Root - Mailbox, or Top of ...)", [&] { return SubtreeByName(store); }},
        {"the parent of the receive folder", [&] { return SubtreeAsInboxParent(store, special[kInbox]); }},
        {"the container classes of its folders", [&] { return SubtreeByClasses(store); }},
    };
    LogMessage("Store: the store names no IPM subtree (PR_IPM_SUBTREE_ENTRYID); searching the folders");
    for (const Source& source : sources) {
        if (auto found = source.find()) {
            special[kIpmSubtree] = *found;
            LogMessage("Store: IPM subtree found by %s", source.how);
            break;
        }
    }
    if (special[kIpmSubtree].empty()) {
        LogMessage("Store: no IPM subtree found");
        return;
    }
    // Entry IDs in a form this file cannot open (Exchange's) are no better
    // than none: the folder is searched for like a missing one.
    for (int slot = 0; slot < kSpecialFolderCount; ++slot) {
        // IDs that do not open are cleared so they are searched for like missing ones; the subtree
        // just found is skipped.
        if (slot == kIpmSubtree || special[slot].empty() || Opens(store, special[slot])) continue;
        special[slot].clear();
    }
    // An Inbox outside the subtree is cleared so that FillSlot looks for one by name.
    if (!special[kInbox].empty() && !IsChildOf(store, special[kInbox], special[kIpmSubtree])) special[kInbox].clear();
    for (const SlotRule& rule : kSubtreeSlots) FillSlot(store, rule, special[kIpmSubtree], special);
    // The Sync Issues subfolders are searched for only below a known Sync Issues folder.
    if (!special[kSyncIssues].empty())
        for (const SlotRule& rule : kSyncIssuesSlots) FillSlot(store, rule, special[kSyncIssues], special);
}

}  // namespace Talvex::MAPI
