/*
 * Keeps a whole store in memory and answers the StoreBackend calls from it, for building stores in
 * code. Folders and messages live in maps keyed by node id, and each Add call also appends the new
 * id to its parent folder's child list. Node ids come from per-kind counters shifted left by five
 * and ORed with the node type, so NidType recovers the kind and folder ids never collide with
 * message ids. The constructor creates the root, the IPM subtree and Deleted Items, and
 * AddStandardFolders can then add the usual folder set. Load calls hand out the stored objects
 * themselves, so later changes to the store show through data that was already loaded.
 */
#include "platform/mapi/memory_store.h"

#include "platform/mapi/entry_ids.h"

namespace Talvex::Platform::Mapi {

namespace {

const char kDefaultRecordKey[] = "\x1B\x58\xBD\x4D\xF3\xD3\x78\x4F\xAB\x15\xD7\xA8\x87\xF6\xF5\x38";

}  // namespace

// Binary shares PropValue::String with Text: raw bytes are held in the same string field.
PropValue Text(uint32_t tag, std::string value) { return PropValue::String(tag, std::move(value)); }
PropValue Binary(uint32_t tag, std::string bytes) { return PropValue::String(tag, std::move(bytes)); }
PropValue Int(uint32_t tag, int64_t value) { return PropValue::Long(tag, value); }

// An empty record key is replaced with a fixed 16-byte default, so entry IDs made by this store
// always carry a 16-byte key.
MemoryStore::MemoryStore(std::string displayName, bool unicode, std::string recordKey)
    : displayName_(std::move(displayName)),
      unicode_(unicode),
      recordKey_(recordKey.empty() ? std::string(kDefaultRecordKey, 16) : std::move(recordKey)) {
    SetStoreProp(Text(PR_DISPLAY_NAME_W, displayName_));
    SetStoreProp(Binary(PR_RECORD_KEY, recordKey_));
    auto root = std::make_shared<FolderData>();
    root->nid = kRootFolderNid;
    // The root is its own parent; MoveFolder refuses to move it.
    root->parent = kRootFolderNid;
    folders_[kRootFolderNid] = root;
    ipmSubtree_ = AddFolder(kRootFolderNid, "Top of Personal Folders", "");
    deletedItems_ = AddFolder(ipmSubtree_, "Deleted Items", "IPF.Note");
    SetStoreProp(Binary(PR_IPM_SUBTREE_ENTRYID, MakePstEntryId(recordKey_, ipmSubtree_)));
    SetStoreProp(Binary(PR_IPM_WASTEBASKET_ENTRYID, MakePstEntryId(recordKey_, deletedItems_)));
}

Nid MemoryStore::NewFolder(Nid parent, const std::string& name, const std::string& containerClass, uint32_t nidType) {
    // With a counter value of 10 and a normal folder, the id is (10<<5)|0x02 = 0x142, and NidType
    // gives back 0x02.
    Nid nid = (nextFolderIndex_++ << 5) | nidType;
    auto f = std::make_shared<FolderData>();
    f->nid = nid;
    f->parent = parent;
    SetProp(f->props, Text(PR_DISPLAY_NAME_W, name));
    if (!containerClass.empty()) SetProp(f->props, Text(PR_CONTAINER_CLASS_W, containerClass));
    folders_[nid] = f;
    auto p = folders_.find(parent);
    // When the parent is unknown, the folder is still stored and loadable but appears in no
    // hierarchy.
    if (p != folders_.end()) p->second->subfolders.push_back(nid);
    return nid;
}

Nid MemoryStore::AddFolder(Nid parent, const std::string& name, const std::string& containerClass) {
    return NewFolder(parent, name, containerClass, kNidTypeNormalFolder);
}

Nid MemoryStore::AddSearchFolder(Nid parent, const std::string& name) {
    return NewFolder(parent, name, "", kNidTypeSearchFolder);
}

Nid MemoryStore::AddMessageTo(Nid folder, MessageData message, bool associated) {
    // Associated messages get type 0x08 and are listed under associated instead of messages; the
    // caller's nid and parent fields are overwritten.
    Nid nid = (nextMessageIndex_++ << 5) | (associated ? kNidTypeAssocMessage : kNidTypeMessage);
    message.nid = nid;
    message.parent = folder;
    messages_[nid] = std::make_shared<MessageData>(std::move(message));
    auto f = folders_.find(folder);
    if (f != folders_.end()) (associated ? f->second->associated : f->second->messages).push_back(nid);
    return nid;
}

Nid MemoryStore::AddMessage(Nid folder, MessageData message) { return AddMessageTo(folder, std::move(message), false); }

Nid MemoryStore::AddAssociatedMessage(Nid folder, MessageData message) {
    return AddMessageTo(folder, std::move(message), true);
}

void MemoryStore::SetFolderProp(Nid folder, PropValue v) {
    auto f = folders_.find(folder);
    if (f != folders_.end()) SetProp(f->second->props, std::move(v));
}

void MemoryStore::MoveFolder(Nid folder, Nid newParent) {
    auto f = folders_.find(folder);
    auto to = folders_.find(newParent);
    // Ignores unknown folders, an unknown target and the root; otherwise the folder leaves its old
    // parent's list and goes to the end of the new parent's list.
    if (f == folders_.end() || to == folders_.end() || folder == kRootFolderNid) return;
    auto from = folders_.find(f->second->parent);
    if (from != folders_.end()) std::erase(from->second->subfolders, folder);
    f->second->parent = newParent;
    to->second->subfolders.push_back(folder);
}

void MemoryStore::SetReceiveFolder(const std::string& messageClass, Nid folder) {
    // An existing class row is updated in place, which keeps the table order; a new class is
    // appended.
    for (auto& row : receive_) {
        if (row.first == messageClass) {
            row.second = folder;
            return;
        }
    }
    receive_.emplace_back(messageClass, folder);
}

uint32_t MemoryStore::AddNamedProperty(const NamedProperty& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    // Ids are handed out from 0x8000 upward in order of first addition; a name seen before keeps
    // its first id.
    uint32_t id = 0x8000 + static_cast<uint32_t>(names_.size());
    names_[id] = name;
    ids_[name] = id;
    return id;
}

Nid MemoryStore::AddStandardFolders() {
    Nid inbox = AddFolder(ipmSubtree_, "Inbox", "IPF.Note");
    Nid outbox = AddFolder(ipmSubtree_, "Outbox", "IPF.Note");
    Nid sent = AddFolder(ipmSubtree_, "Sent Items", "IPF.Note");
    struct Special {
        uint32_t tag;
        const char* name;
        const char* cls;
    };
    const Special specials[] = {
        {PR_IPM_APPOINTMENT_ENTRYID, "Calendar", "IPF.Appointment"},
        {PR_IPM_CONTACT_ENTRYID, "Contacts", "IPF.Contact"},
        {PR_IPM_DRAFTS_ENTRYID, "Drafts", "IPF.Note"},
        {PR_IPM_JOURNAL_ENTRYID, "Journal", "IPF.Journal"},
        {PR_IPM_NOTE_ENTRYID, "Notes", "IPF.StickyNote"},
        {PR_IPM_TASK_ENTRYID, "Tasks", "IPF.Task"},
    };
    for (const auto& s : specials) {
        // Each special folder's entry ID is set on both the Inbox and the root folder.
        PropValue eid = Binary(s.tag, MakePstEntryId(recordKey_, AddFolder(ipmSubtree_, s.name, s.cls)));
        SetFolderProp(inbox, eid);
        SetFolderProp(kRootFolderNid, eid);
    }
    std::vector<std::string> additional;
    Nid syncIssues = AddFolder(ipmSubtree_, "Sync Issues", "IPF.Note");
    // Readers of PR_ADDITIONAL_REN_ENTRYIDS pick each folder by its index, so this push order must
    // stay: Conflicts, Sync Issues, Local Failures, Server Failures, Junk E-mail.
    additional.push_back(MakePstEntryId(recordKey_, AddFolder(syncIssues, "Conflicts", "IPF.Note")));
    additional.push_back(MakePstEntryId(recordKey_, syncIssues));
    additional.push_back(MakePstEntryId(recordKey_, AddFolder(syncIssues, "Local Failures", "IPF.Note")));
    additional.push_back(MakePstEntryId(recordKey_, AddFolder(syncIssues, "Server Failures", "IPF.Note")));
    additional.push_back(MakePstEntryId(recordKey_, AddFolder(ipmSubtree_, "Junk E-mail", "IPF.Note")));
    PropValue ren = PropValue::MultiString(PR_ADDITIONAL_REN_ENTRYIDS, additional);
    SetFolderProp(inbox, ren);
    SetFolderProp(kRootFolderNid, ren);
    SetStoreProp(Binary(PR_IPM_OUTBOX_ENTRYID, MakePstEntryId(recordKey_, outbox)));
    SetStoreProp(Binary(PR_IPM_SENTMAIL_ENTRYID, MakePstEntryId(recordKey_, sent)));
    // The default class "", IPM and REPORT.IPM all go to the Inbox.
    SetReceiveFolder("", inbox);
    SetReceiveFolder("IPM", inbox);
    SetReceiveFolder("REPORT.IPM", inbox);
    return inbox;
}

// A linear scan in ascending nid order returns the first folder whose display name matches
// exactly. 0 means none, since every folder id carries nonzero type bits.
Nid MemoryStore::FolderNamed(const std::string& name) const {
    for (const auto& [nid, f] : folders_) {
        auto it = f->props.find(PROP_ID(PR_DISPLAY_NAME_W));
        if (it != f->props.end() && it->second.s == name) return nid;
    }
    return 0;
}

HRESULT MemoryStore::StoreProps(PropMap& out) {
    // Hands out a copy, so changing out does not change the store.
    out = storeProps_;
    return S_OK;
}

HRESULT MemoryStore::LoadFolder(Nid nid, std::shared_ptr<const FolderData>& out) {
    auto it = folders_.find(nid);
    if (it == folders_.end()) return MAPI_E_NOT_FOUND;
    // The caller gets the stored object itself, not a copy.
    out = it->second;
    return S_OK;
}

HRESULT MemoryStore::LoadMessage(Nid nid, std::shared_ptr<const MessageData>& out) {
    auto it = messages_.find(nid);
    if (it == messages_.end()) return MAPI_E_NOT_FOUND;
    out = it->second;
    return S_OK;
}

HRESULT MemoryStore::ReceiveFolders(std::vector<std::pair<std::string, Nid>>& out) {
    out = receive_;
    return S_OK;
}

std::optional<uint32_t> MemoryStore::IdOfName(const NamedProperty& name) const {
    auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

std::optional<NamedProperty> MemoryStore::NameOfId(uint32_t propId) const {
    auto it = names_.find(propId);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

std::optional<uint32_t> MemoryStore::CreateName(const NamedProperty& name) {
    // The cap of 0x7FFF names keeps the highest id at 0x8000+0x7FFE = 0xFFFE.
    if (names_.size() >= 0x7FFF) return std::nullopt;
    return AddNamedProperty(name);
}

}  // namespace Talvex::Platform::Mapi
