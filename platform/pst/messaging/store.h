// Message store, folders, messages, attachments over the node database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pst/ltp/property_context.h"
#include "platform/pst/ltp/table_context.h"
#include "platform/pst/messaging/name_map.h"
#include "platform/pst/ndb/ndb.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

class Message;

// The children of one kind a folder has, as far as they can be found, and
// what kept any of them from being found in the folder's own table.
struct FolderListing {
    std::vector<Nid> ids;
    // Empty when the table was read whole. Otherwise the table's failures,
    // and `ids` holds its rows that could be read followed by the nodes
    // whose entry names this folder as their parent.
    std::vector<Error> errors;
};

class Attachment {
public:
    Nid nid() const { return pc_.nid(); }
    const PropertyContext& Properties() const { return pc_; }
    // PidTagAttachMethod (0 none, 1 by value, 5 embedded message, 6 OLE...).
    int64_t Method() const;
    // PidTagAttachDataBinary as a stream (by-value attachments).
    Result<ValueStream> OpenData() const;
    // The embedded message of a PidTagAttachDataObject attachment (method 5).
    Result<Message> OpenEmbeddedMessage() const;
    // The OLE storage / object bytes of PidTagAttachDataObject as a stream.
    Result<ValueStream> OpenObjectData() const;

private:
    friend class Message;
    Result<Node> ObjectNode() const;
    Node node_;
    PropertyContext pc_;
    std::shared_ptr<const Ndb> ndb_;
    uint32_t codePage_ = 1252;
};

class Message {
public:
    Nid nid() const { return pc_.nid(); }
    // True for an embedded (attached) message, which has no folder and no NID
    // in the node B-tree.
    bool IsEmbedded() const { return embedded_; }
    // A folder-associated (FAI) message: hidden items such as views and rules.
    bool IsAssociated() const { return TypeOfNid(nid()) == NidType::AssocMessage; }
    // Its folder, from the node B-tree entry it was opened by (0 when embedded).
    Nid parent() const { return node_.ref().parent; }
    const PropertyContext& Properties() const { return pc_; }
    // Recipient and attachment tables; a message without one has no rows
    // (an empty, valid table is returned as nullopt).
    Result<std::optional<TableContext>> RecipientTable() const;
    Result<std::optional<TableContext>> AttachmentTable() const;
    // Attachment by its row id in the attachment table (its subnode NID).
    Result<Attachment> OpenAttachment(Nid attachmentNid) const;

private:
    friend class Store;
    friend class Attachment;
    static Result<Message> FromNode(std::shared_ptr<const Ndb> ndb, const Node& node, uint32_t defaultCodePage,
                                    bool embedded);
    Node node_;
    PropertyContext pc_;
    std::shared_ptr<const Ndb> ndb_;
    uint32_t codePage_ = 1252;
    bool embedded_ = false;
};

class Folder {
public:
    Nid nid() const { return pc_.nid(); }
    Nid parent() const { return parent_; }
    // When the folder's own properties cannot be read, Properties() holds
    // what its parent's hierarchy table keeps of it (name, class, counts;
    // nothing for the root), and this says what was wrong. Its subfolders
    // and messages are read as for any folder.
    const std::optional<Error>& Damage() const { return damage_; }
    const PropertyContext& Properties() const { return pc_; }
    std::string DisplayName() const;
    std::string ContainerClass() const;
    // A search folder's contents are search results: messages that live in
    // other folders (its contents table is the search contents table).
    bool IsSearchFolder() const { return TypeOfNid(nid()) == NidType::SearchFolder; }

    // The folder's tables; a missing table node is NotFound.
    Result<TableContext> HierarchyTable() const;
    Result<TableContext> ContentsTable() const;
    Result<TableContext> AssociatedContentsTable() const;
    // Row ids of those tables: child folder / message / FAI message NIDs
    // (empty when the folder has no such table).
    Result<std::vector<Nid>> SubfolderIds() const;
    Result<std::vector<Nid>> MessageIds() const;
    Result<std::vector<Nid>> AssociatedMessageIds() const;
    // The same, recovering what a damaged table loses (see FolderListing).
    // A search folder's results are not recovered: they live elsewhere.
    FolderListing ListSubfolders() const;
    FolderListing ListMessages() const;
    FolderListing ListAssociatedMessages() const;

private:
    friend class Store;
    Result<TableContext> Table(NidType type) const;
    Result<std::vector<Nid>> RowIds(NidType type) const;
    FolderListing List(NidType table, std::initializer_list<NidType> kinds) const;
    PropertyContext pc_;
    std::shared_ptr<const Ndb> ndb_;
    Nid parent_ = 0;
    uint32_t codePage_ = 1252;
    std::optional<Error> damage_;
};

struct StoreInfo {
    FileFormat format = FileFormat::Unicode;
    bool isOst = false;
    CryptMethod crypt = CryptMethod::None;
    bool hasPassword = false;  // the password is only a CRC; nothing is protected
    uint32_t passwordCrc = 0;
};

class Store {
public:
    static Result<Store> Open(const std::string& path, const OpenOptions& options = {});
    // A store whose own properties cannot be read still opens, with none
    // (Damage() says why); its folders are found from the root folder.
    static Result<Store> FromNdb(std::shared_ptr<const Ndb> ndb);
    const std::optional<Error>& Damage() const { return damage_; }

    const StoreInfo& Info() const { return info_; }
    const Ndb& ndb() const { return *ndb_; }
    std::shared_ptr<const Ndb> SharedNdb() const { return ndb_; }
    const PropertyContext& Properties() const { return pc_; }
    // PidTagRecordKey: the 16-byte provider UID of every PST entry id.
    const std::string& RecordKey() const { return recordKey_; }
    std::string EntryIdOf(Nid nid) const;
    std::optional<Nid> NidOfEntryId(std::string_view entryId) const;

    // Code page for String8 values when an object carries no
    // PidTagMessageCodepage (ANSI files); 1252 unless set.
    uint32_t DefaultCodePage() const { return codePage_; }
    void SetDefaultCodePage(uint32_t cp) { codePage_ = cp; }

    Result<Folder> RootFolder() const;
    // The folder named by PidTagIpmSubtreeEntryId ("Top of Personal Folders").
    // Without the store's properties: node 0x8022, where Outlook puts it,
    // or else the root folder's only subfolder, when either is there.
    Result<Folder> IpmSubtree() const;
    Result<Folder> OpenFolder(Nid nid) const;
    // What `parent`'s hierarchy table keeps of its subfolder `nid` (name,
    // class, item counts, whether it has subfolders): the file's word on a
    // folder whose own node is damaged or lost.
    Result<std::vector<PropValue>> HierarchyRowOf(Nid parent, Nid nid) const;
    // A subfolder of `parent` as OpenFolder opens it; where the damaged
    // index lost the folder's own node but `parent`'s hierarchy table names
    // it, the folder stood in for by that row (see Folder::Damage), its
    // tables read as any folder's: they are nodes of their own, and what
    // they lost is found by the parent id its children carry.
    Result<Folder> OpenSubfolder(Nid parent, Nid nid) const;
    // In a file whose node index is damaged: the messages (normal and
    // associated) that no walk of the folder tree meets, because their
    // folder, or a folder above it, was lost with the damage. Each error
    // names the message and the folder. Empty when the index is sound: a
    // sound file may keep nodes it no longer uses, which are no loss.
    std::vector<Error> UnreachableMessages() const;
    Result<Message> OpenMessage(Nid nid) const;

    // Loaded on first use; a damaged map yields the names that could be read
    // (see NameMapErrors()).
    const NameMap& Names() const;
    const std::vector<Error>& NameMapErrors() const;

private:
    std::shared_ptr<const Ndb> ndb_;
    PropertyContext pc_;
    StoreInfo info_;
    std::string recordKey_;
    uint32_t codePage_ = 1252;
    struct Lazy;
    std::shared_ptr<Lazy> lazy_;
    std::optional<Error> damage_;
    Result<Folder> StandInFolder(Nid nid, Nid parent, Error why) const;
    Result<Folder> GuessIpmSubtree() const;
};

}  // namespace Talvex::Pst
