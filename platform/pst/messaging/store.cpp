/*
 * Opens a PST store and walks it: the store's properties, its folders with their hierarchy,
 * contents and associated tables, messages with their recipient and attachment tables, and
 * attachments with their bytes or embedded message. Each object holds the shared node database and
 * takes its own code page if it names one, else its parent's. Damage is tolerated where possible:
 * a store or folder whose properties cannot be read is built from values found elsewhere and keeps
 * the error in damage_, and listings recover ids a damaged table lost from the node tree. The name
 * map is loaded once, on first use.
 */
#include "platform/pst/messaging/store.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/pst/internal/le.h"
#include "platform/pst/messaging/entry_id.h"

namespace Talvex::Pst {
namespace {

constexpr uint16_t kPropRecordKey = 0x0FF9;
constexpr uint16_t kPropPstPassword = 0x67FF;
constexpr uint16_t kPropIpmSubtreeEntryId = 0x35E0;
constexpr uint16_t kPropDisplayName = 0x3001;
constexpr uint16_t kPropContainerClass = 0x3613;
constexpr uint16_t kPropMessageCodepage = 0x3FFD;
constexpr uint16_t kPropAttachMethod = 0x3705;
constexpr uint16_t kPropAttachData = 0x3701;

// An object's own code page for its 8-bit strings, if it names one.
uint32_t CodePageOf(const PropertyContext& pc, uint32_t fallback) {
    // Zero and negative code pages count as not named.
    auto cp = pc.Integer(kPropMessageCodepage);
    return cp && *cp > 0 ? uint32_t(*cp) : fallback;
}

}  // namespace

// Held through a shared_ptr, so copies of a Store share one once_flag, one name map and one error
// list; once_flag itself cannot be copied.
struct Store::Lazy {
    std::once_flag once;
    NameMap names;
    std::vector<Error> errors;
};

Result<Store> Store::Open(const std::string& path, const OpenOptions& options) {
    auto ndb = Ndb::Open(path, options);
    if (!ndb) return ndb.error();
    return FromNdb(*ndb);
}

Result<Store> Store::FromNdb(std::shared_ptr<const Ndb> ndb) {
    auto node = ndb->OpenNode(SpecialNid::MessageStore);
    // A failed node open is carried into pc so one branch handles both failures.
    auto pc = node ? PropertyContext::Open(*node) : Result<PropertyContext>(node.error());
    Store s;
    if (!pc) {
        // Nothing of the file can be found: the store's node is as good a
        // witness as any.
        if (!ndb->OpenNode(SpecialNid::RootFolder))
            return MakeError(pc.error().code, SpecialNid::MessageStore, "message store: " + pc.error().message);
        // The root folder was found, so the store still opens; damage_ keeps the error and makes
        // IpmSubtree guess the top folder.
        s.damage_ = MakeError(pc.error().code, SpecialNid::MessageStore, "message store: " + pc.error().message);
        // Entry ids still need a provider id; this one names no other store.
        pc = PropertyContext::FromValues(SpecialNid::MessageStore, {PropValue{MakeTag(kPropRecordKey, PropType::Binary),
                                                                              0,
                                                                              0,
                                                                              "",
                                                                              std::string(16, '\0'),
                                                                              {},
                                                                              {},
                                                                              {},
                                                                              {},
                                                                              false,
                                                                              16}});
    }
    s.ndb_ = std::move(ndb);
    s.pc_ = std::move(*pc);
    s.info_.format = s.ndb_->header().format;
    s.info_.isOst = s.ndb_->header().isOst;
    s.info_.crypt = s.ndb_->header().crypt;
    // A password property of zero counts as no password.
    if (auto pw = s.pc_.Integer(kPropPstPassword); pw && *pw != 0) {
        s.info_.hasPassword = true;
        s.info_.passwordCrc = uint32_t(*pw);
    }
    // A missing key becomes empty, and NidOfEntryId then rejects every entry id, since it needs a
    // 16-byte key.
    s.recordKey_ = s.pc_.Binary(kPropRecordKey).value_or("");
    s.codePage_ = CodePageOf(s.pc_, 1252);
    // The store's code page is the fallback for every folder and message opened from it.
    s.pc_.SetCodePage(s.codePage_);
    s.lazy_ = std::make_shared<Lazy>();
    return s;
}

std::string Store::EntryIdOf(Nid nid) const { return MakePstEntryId(recordKey_, nid); }

std::optional<Nid> Store::NidOfEntryId(std::string_view entryId) const {
    return NidFromPstEntryId(entryId, recordKey_);
}

Result<Folder> Store::OpenFolder(Nid nid) const {
    // Only folder-type NIDs are opened; the check comes before any lookup.
    NidType t = TypeOfNid(nid);
    if (t != NidType::NormalFolder && t != NidType::SearchFolder)
        return MakeError(ErrorCode::BadStructure, nid, "node " + Hex(nid) + " is not a folder");
    auto ref = ndb_->FindNode(nid);
    if (!ref) return ref.error();
    auto node = ndb_->OpenNode(*ref);
    auto pc = node ? PropertyContext::Open(*node, codePage_) : Result<PropertyContext>(node.error());
    // A folder whose node is indexed but whose node or properties can't be read still opens, built
    // from its row in the parent's hierarchy table.
    if (!pc) return StandInFolder(nid, ref->parent, pc.error());
    Folder f;
    f.codePage_ = CodePageOf(*pc, codePage_);
    pc->SetCodePage(f.codePage_);
    f.pc_ = std::move(*pc);
    f.ndb_ = ndb_;
    f.parent_ = ref->parent;
    return f;
}

Result<std::vector<PropValue>> Store::HierarchyRowOf(Nid parent, Nid nid) const {
    // Less the table's own bookkeeping (row id and version).
    auto table = parent != nid ? ndb_->OpenNode(FolderTableNid(parent, NidType::HierarchyTable))
                               : Result<Node>(MakeError(ErrorCode::NotFound, nid, "the root has no parent"));
    auto tc = table ? TableContext::Open(*table, codePage_) : Result<TableContext>(table.error());
    auto row = tc ? tc->FindRow(nid) : Result<size_t>(tc.error());
    auto cells = row ? tc->Row(*row) : Result<std::vector<PropValue>>(row.error());
    if (!cells) return cells.error();
    std::vector<PropValue> values;
    for (PropValue& v : *cells)
        if (v.Id() != 0x67F2 && v.Id() != 0x67F3) values.push_back(std::move(v));
    return values;
}

Result<Folder> Store::StandInFolder(Nid nid, Nid parent, Error why) const {
    auto values = HierarchyRowOf(parent, nid);
    Folder f;
    // If the hierarchy row can't be had either, the folder opens with no properties; in both cases
    // damage_ carries the original error under this folder's NID.
    f.pc_ = PropertyContext::FromValues(nid, values ? std::move(*values) : std::vector<PropValue>());
    f.codePage_ = codePage_;
    f.ndb_ = ndb_;
    f.parent_ = parent;
    f.damage_ = MakeError(why.code, nid, "folder properties: " + why.message);
    return f;
}

Result<Folder> Store::OpenSubfolder(Nid parent, Nid nid) const {
    auto folder = OpenFolder(nid);
    if (folder) return folder;
    // Only a node the damaged index lost: one the tree says is not there
    // is not there, whatever a table still says of it.
    auto ref = ndb_->FindNode(nid);
    // A found node means the folder itself is damaged, and OpenFolder already did what it could;
    // NotFound means the tree knows no such node.
    if (ref || ref.error().code == ErrorCode::NotFound) return folder;
    const NidType type = TypeOfNid(nid);
    if ((type != NidType::NormalFolder && type != NidType::SearchFolder) || !HierarchyRowOf(parent, nid)) return folder;
    return StandInFolder(nid, parent, ref.error());
}

Result<Folder> Store::RootFolder() const { return OpenFolder(SpecialNid::RootFolder); }

std::vector<Error> Store::UnreachableMessages() const {
    std::vector<Error> out;
    // A tree with no recorded damage reports nothing without visiting any node.
    if (ndb_->TreeDamage().empty()) return out;
    // Per folder: the folder on its way to the root that cannot be found
    // (0 when the way is whole). A folder's way is its parent ids, each
    // checked by finding that folder's node.
    std::unordered_map<Nid, Nid> lostOnTheWay;
    auto lostAbove = [&](Nid folder) -> Nid {
        std::vector<Nid> way;
        Nid lost = 0;
        // The walk stops at a cached folder, at a NID that is missing or not a folder, or at the
        // root, and every folder passed gets the answer cached. For a message in A whose parent B
        // is missing, way is A, B and both are cached as lost at B.
        for (Nid at = folder; way.size() <= 64;) {
            if (auto known = lostOnTheWay.find(at); known != lostOnTheWay.end()) {
                lost = known->second;
                break;
            }
            way.push_back(at);
            const NidType type = TypeOfNid(at);
            auto ref = ndb_->FindNode(at);
            if (!ref || (type != NidType::NormalFolder && type != NidType::SearchFolder)) {
                lost = at;
                break;
            }
            if (at == SpecialNid::RootFolder) break;
            at = ref->parent;
        }
        // After more than 64 steps the walk is treated as a loop and the starting folder is named
        // as lost.
        if (way.size() > 64) lost = folder;  // parent ids that loop
        for (Nid n : way) lostOnTheWay[n] = lost;
        return lost;
    };
    ndb_->ForEachNode([&](const NodeRef& ref) {
        const NidType type = TypeOfNid(ref.nid);
        // Only normal and associated messages are checked; each is judged by its parent folder's
        // way.
        if (type != NidType::NormalMessage && type != NidType::AssocMessage) return true;
        const Nid lost = lostAbove(ref.parent);
        if (lost != 0)
            out.push_back(MakeError(ErrorCode::NotFound, ref.nid,
                                    "message of folder " + Hex(ref.parent) + ", which cannot be reached: folder " +
                                        Hex(lost) + " was lost with the damaged index"));
        return true;
    });
    return out;
}

Result<Folder> Store::GuessIpmSubtree() const {
    // Used only when the store's properties are damaged: NID 0x8022 among the root's normal
    // subfolders is preferred, else the only normal subfolder there is; with several and none of
    // them 0x8022 no choice is made.
    constexpr Nid kOutlookIpmSubtree = 0x8022;
    auto root = RootFolder();
    if (!root) return root.error();
    std::vector<Nid> folders;
    // ListSubfolders lets a damaged hierarchy table still yield folders from the node tree; search
    // folders are left out here.
    for (Nid child : root->ListSubfolders().ids)
        if (TypeOfNid(child) == NidType::NormalFolder) folders.push_back(child);
    if (std::find(folders.begin(), folders.end(), kOutlookIpmSubtree) != folders.end())
        return OpenFolder(kOutlookIpmSubtree);
    if (folders.size() == 1) return OpenFolder(folders[0]);
    return MakeError(ErrorCode::NotFound, SpecialNid::MessageStore,
                     "the store's properties are damaged and its top folder cannot be told");
}

Result<Folder> Store::IpmSubtree() const {
    auto id = pc_.Binary(kPropIpmSubtreeEntryId);
    // Guessing happens only when the property is missing and the store opened damaged; an intact
    // store without it gives NotFound.
    if (!id && damage_) return GuessIpmSubtree();
    if (!id) return MakeError(ErrorCode::NotFound, SpecialNid::MessageStore, "store names no top folder");
    // The entry id must carry this store's record key, else it names a folder in another store.
    auto nid = NidOfEntryId(*id);
    if (!nid)
        return MakeError(ErrorCode::BadStructure, SpecialNid::MessageStore,
                         "top folder entry id belongs to another store");
    return OpenFolder(*nid);
}

Result<Message> Store::OpenMessage(Nid nid) const {
    auto node = ndb_->OpenNode(nid);
    if (!node) return node.error();
    // false marks a top-level message, as opposed to one opened from an attachment.
    return Message::FromNode(ndb_, *node, codePage_, false);
}

const NameMap& Store::Names() const {
    // call_once runs the load for the first caller and makes concurrent callers wait. A failed
    // load leaves an empty map, records its error and is not retried.
    std::call_once(lazy_->once, [this] {
        auto map = NameMap::Load(*ndb_, &lazy_->errors);
        if (map) lazy_->names = std::move(*map);
        else lazy_->errors.push_back(map.error());
    });
    return lazy_->names;
}

const std::vector<Error>& Store::NameMapErrors() const {
    // Called for its side effect: the errors exist only once the load has run.
    Names();
    return lazy_->errors;
}

// Folder

std::string Folder::DisplayName() const { return pc_.String(kPropDisplayName).value_or(""); }

std::string Folder::ContainerClass() const { return pc_.String(kPropContainerClass).value_or(""); }

Result<TableContext> Folder::Table(NidType type) const {
    // A folder's table node is found from the folder's own NID and the table type.
    auto node = ndb_->OpenNode(FolderTableNid(nid(), type));
    if (!node) return node.error();
    return TableContext::Open(*node, codePage_);
}

Result<TableContext> Folder::HierarchyTable() const { return Table(NidType::HierarchyTable); }
Result<TableContext> Folder::ContentsTable() const {
    return Table(IsSearchFolder() ? NidType::SearchContentsTable : NidType::ContentsTable);
}
Result<TableContext> Folder::AssociatedContentsTable() const { return Table(NidType::AssocContentsTable); }

Result<std::vector<Nid>> Folder::RowIds(NidType type) const {
    // Outlook leaves out the tables of folders that never had children or
    // items of that kind: no table node means no rows.
    auto ref = ndb_->FindNode(FolderTableNid(nid(), type));
    if (!ref && ref.error().code == ErrorCode::NotFound) return std::vector<Nid>();
    auto table = Table(type);
    if (!table) return table.error();
    std::vector<Nid> ids;
    ids.reserve(table->RowCount());
    for (size_t r = 0; r < table->RowCount(); ++r) {
        auto id = table->RowId(r);
        // One unreadable row id fails the whole list; List is the variant that carries on past bad
        // rows.
        if (!id) return id.error();
        ids.push_back(*id);
    }
    return ids;
}

// Gathers row ids from the table, recording errors instead of stopping. Only when something failed
// does it add children the node tree files under this folder with a type in kinds that the table
// did not list; search folders are not recovered this way.
FolderListing Folder::List(NidType type, std::initializer_list<NidType> kinds) const {
    FolderListing out;
    auto ref = ndb_->FindNode(FolderTableNid(nid(), type));
    if (!ref && ref.error().code == ErrorCode::NotFound) return out;  // no table, no rows
    auto table = Table(type);
    if (!table) {
        out.errors.push_back(table.error());
    } else {
        for (size_t r = 0; r < table->RowCount(); ++r) {
            auto id = table->RowId(r);
            // A bad row is recorded and skipped, and the remaining rows are still read.
            if (id) out.ids.push_back(*id);
            else out.errors.push_back(id.error());
        }
    }
    if (out.errors.empty() || IsSearchFolder()) return out;
    // Every folder and message node names its folder: what the table lost
    // is found there.
    std::vector<Nid> listed = out.ids;
    // A sorted copy lets each child be checked by binary search while out.ids keeps table order,
    // with recovered ids appended after.
    std::sort(listed.begin(), listed.end());
    for (Nid child : ndb_->ChildrenOf(nid())) {
        if (std::find(kinds.begin(), kinds.end(), TypeOfNid(child)) == kinds.end()) continue;
        if (std::binary_search(listed.begin(), listed.end(), child)) continue;
        out.ids.push_back(child);
    }
    return out;
}

FolderListing Folder::ListSubfolders() const {
    return List(NidType::HierarchyTable, {NidType::NormalFolder, NidType::SearchFolder});
}
FolderListing Folder::ListMessages() const {
    // Associated messages have their own table and kind, so this listing recovers only normal
    // messages.
    return List(IsSearchFolder() ? NidType::SearchContentsTable : NidType::ContentsTable, {NidType::NormalMessage});
}
FolderListing Folder::ListAssociatedMessages() const {
    return List(NidType::AssocContentsTable, {NidType::AssocMessage});
}

Result<std::vector<Nid>> Folder::SubfolderIds() const { return RowIds(NidType::HierarchyTable); }
Result<std::vector<Nid>> Folder::MessageIds() const {
    return RowIds(IsSearchFolder() ? NidType::SearchContentsTable : NidType::ContentsTable);
}
Result<std::vector<Nid>> Folder::AssociatedMessageIds() const { return RowIds(NidType::AssocContentsTable); }

// Message

Result<Message> Message::FromNode(std::shared_ptr<const Ndb> ndb, const Node& node, uint32_t defaultCodePage,
                                  bool embedded) {
    auto pc = PropertyContext::Open(node, defaultCodePage);
    if (!pc) return pc.error();
    Message m;
    // The message's own code page wins over the one it was opened with.
    m.codePage_ = CodePageOf(*pc, defaultCodePage);
    pc->SetCodePage(m.codePage_);
    m.node_ = node;
    m.pc_ = std::move(*pc);
    m.ndb_ = std::move(ndb);
    m.embedded_ = embedded;
    return m;
}

namespace {

Result<std::optional<TableContext>> OptionalTable(const Node& message, Nid sub, uint32_t codePage) {
    // A message with no subnodes has neither table, which gives nullopt rather than an error.
    if (message.ref().subnodes == 0) return std::optional<TableContext>();
    auto node = message.Subnode(sub);
    if (!node) {
        if (node.error().code == ErrorCode::NotFound) return std::optional<TableContext>();
        return node.error();
    }
    auto tc = TableContext::Open(*node, codePage);
    // Table errors are reissued under the message's NID so callers can tell which message failed.
    if (!tc) return MakeError(tc.error().code, message.nid(), tc.error().message);
    return std::optional<TableContext>(std::move(*tc));
}

}  // namespace

Result<std::optional<TableContext>> Message::RecipientTable() const {
    return OptionalTable(node_, SpecialNid::RecipientTable, codePage_);
}

Result<std::optional<TableContext>> Message::AttachmentTable() const {
    return OptionalTable(node_, SpecialNid::AttachmentTable, codePage_);
}

Result<Attachment> Message::OpenAttachment(Nid attachmentNid) const {
    auto node = node_.Subnode(attachmentNid);
    // Errors carry the message's NID, since the attachment subnode is only reachable through it.
    if (!node) return MakeError(node.error().code, nid(), node.error().message);
    auto pc = PropertyContext::Open(*node, codePage_);
    if (!pc) return MakeError(pc.error().code, nid(), "attachment " + Hex(attachmentNid) + ": " + pc.error().message);
    Attachment a;
    a.codePage_ = CodePageOf(*pc, codePage_);
    pc->SetCodePage(a.codePage_);
    a.node_ = *node;
    a.pc_ = std::move(*pc);
    a.ndb_ = ndb_;
    return a;
}

// Attachment

int64_t Attachment::Method() const { return pc_.Integer(kPropAttachMethod).value_or(0); }

Result<ValueStream> Attachment::OpenData() const {
    // Data stored as an object is refused here; OpenEmbeddedMessage and OpenObjectData reach it
    // through ObjectNode.
    for (uint32_t tag : pc_.Tags())
        if (IdOfTag(tag) == kPropAttachData && TypeOfTag(tag) == PropType::Object)
            return MakeError(ErrorCode::Unsupported, nid(), "attachment data is an object, not bytes");
    return pc_.OpenStream(kPropAttachData);
}

Result<Node> Attachment::ObjectNode() const {
    auto v = pc_.Get(kPropAttachData);
    if (!v) return v.error();
    // An object value starts with the subnode NID in its first 4 bytes; fewer than 8 bytes is
    // treated as damage.
    if (v->Type() != PropType::Object || v->bytes.size() < 8)
        return MakeError(ErrorCode::BadStructure, nid(), "attachment data is not an object reference");
    Nid sub = Le32(reinterpret_cast<const uint8_t*>(v->bytes.data()));
    auto node = node_.Subnode(sub);
    if (!node) return MakeError(node.error().code, nid(), "attached object: " + node.error().message);
    return node;
}

Result<Message> Attachment::OpenEmbeddedMessage() const {
    auto node = ObjectNode();
    if (!node) return node.error();
    // true marks the message as embedded in this attachment.
    return Message::FromNode(ndb_, *node, codePage_, true);
}

Result<ValueStream> Attachment::OpenObjectData() const {
    auto node = ObjectNode();
    if (!node) return node.error();
    // The object's subnode is read as raw bytes, with no property decoding.
    return ValueStream::FromNode(std::move(*node));
}

}  // namespace Talvex::Pst
