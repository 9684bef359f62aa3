// A message store kept in memory and built in code: plain folders, messages
// with property maps, recipients, attachments (embedded messages nested) and
// a named-property map, under PST node ids. Tests use it instead of a file
// and can inject faults; the PST writer turns it into a PST file.
#pragma once

#include <map>
#include <memory>

#include "platform/mapi/backend.h"

namespace Talvex::Platform::Mapi {

class MemoryStore : public StoreBackend {
public:
    // A store with the root folder (0x122), the IPM subtree ("Top of Personal
    // Folders", 0x8022) and Deleted Items, as a new PST has them. An empty
    // record key gets a fixed made-up one.
    explicit MemoryStore(std::string displayName = "Personal Folders", bool unicode = true, std::string recordKey = {});

    Nid RootFolder() const { return kRootFolderNid; }
    Nid IpmSubtree() const { return ipmSubtree_; }
    Nid DeletedItems() const { return deletedItems_; }

    Nid AddFolder(Nid parent, const std::string& name, const std::string& containerClass = "IPF.Note");
    Nid AddSearchFolder(Nid parent, const std::string& name);
    // Adds a message to a folder (its nid and parent are set here).
    Nid AddMessage(Nid folder, MessageData message);
    Nid AddAssociatedMessage(Nid folder, MessageData message);
    void SetStoreProp(PropValue v) { SetProp(storeProps_, std::move(v)); }
    void RemoveStoreProp(uint32_t tag) { storeProps_.erase(PROP_ID(tag)); }
    // Moves a folder (with everything below it) under another parent.
    void MoveFolder(Nid folder, Nid newParent);
    void SetFolderProp(Nid folder, PropValue v);
    void SetReceiveFolder(const std::string& messageClass, Nid folder);
    uint32_t AddNamedProperty(const NamedProperty& name);

    // Inbox, Outbox, Sent Items, Calendar, Contacts, Drafts, Journal, Notes,
    // Tasks and the five additional special folders (Conflicts, Sync Issues,
    // Local Failures, Server Failures, Junk E-mail) below the IPM subtree, with
    // the entry-ID properties on the store, the root and the Inbox that
    // Outlook writes, and the Inbox as receive folder. Returns the Inbox.
    Nid AddStandardFolders();
    Nid FolderNamed(const std::string& name) const;  // first folder of that display name, 0 if none

    FaultPlan& faults() { return faults_; }

    // The model, for writers.
    const PropMap& StorePropMap() const { return storeProps_; }
    const std::map<Nid, std::shared_ptr<FolderData>>& Folders() const { return folders_; }
    const std::map<Nid, std::shared_ptr<MessageData>>& Messages() const { return messages_; }
    const std::map<uint32_t, NamedProperty>& NamedProperties() const { return names_; }
    const std::vector<std::pair<std::string, Nid>>& ReceiveFolderRows() const { return receive_; }

    // StoreBackend
    const std::string& RecordKey() const override { return recordKey_; }
    bool IsUnicode() const override { return unicode_; }
    bool IsReadOnly() const override { return false; }
    std::string DisplayName() const override { return displayName_; }
    HRESULT StoreProps(PropMap& out) override;
    HRESULT LoadFolder(Nid nid, std::shared_ptr<const FolderData>& out) override;
    HRESULT LoadMessage(Nid nid, std::shared_ptr<const MessageData>& out) override;
    HRESULT ReceiveFolders(std::vector<std::pair<std::string, Nid>>& out) override;
    std::optional<uint32_t> IdOfName(const NamedProperty& name) const override;
    std::optional<NamedProperty> NameOfId(uint32_t propId) const override;
    std::optional<uint32_t> CreateName(const NamedProperty& name) override;
    const FaultPlan* Faults() const override { return &faults_; }

private:
    Nid NewFolder(Nid parent, const std::string& name, const std::string& containerClass, uint32_t nidType);
    Nid AddMessageTo(Nid folder, MessageData message, bool associated);

    std::string displayName_;
    bool unicode_;
    std::string recordKey_;
    PropMap storeProps_;
    std::map<Nid, std::shared_ptr<FolderData>> folders_;
    std::map<Nid, std::shared_ptr<MessageData>> messages_;
    std::map<uint32_t, NamedProperty> names_;
    std::map<NamedProperty, uint32_t> ids_;
    std::vector<std::pair<std::string, Nid>> receive_;
    uint32_t nextFolderIndex_ = 0x404;
    uint32_t nextMessageIndex_ = 0x10000;
    Nid ipmSubtree_ = 0;
    Nid deletedItems_ = 0;
    FaultPlan faults_;
};

// Helpers for building messages in code.
PropValue Text(uint32_t tag, std::string value);  // PT_UNICODE or PT_STRING8 tag
PropValue Binary(uint32_t tag, std::string bytes);
PropValue Int(uint32_t tag, int64_t value);  // PT_LONG, PT_BOOLEAN, PT_SYSTIME, PT_I8

}  // namespace Talvex::Platform::Mapi
