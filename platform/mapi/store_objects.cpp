/*
 * Builds the MAPI objects of one opened store over a StoreBackend: the store, its folders,
 * messages and attachments, and one-off recipients. OpenStoreOver makes a StoreContext that every
 * object reached from the store shares. OpenEntry parses a PST entry id, checks that it names this
 * store, and loads the node as a folder or a message. Folder and message tables are RowTables
 * whose loaders capture the context or the message data and call the backend only when a row is
 * read. Free functions at the end reach backend-only details through dynamic_cast.
 */
#include "platform/mapi/store_objects.h"

#include <algorithm>
#include <optional>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/prop_object.h"
#include "platform/mapi/restriction.h"
#include "platform/mapi/row_table.h"
#include "platform/rtf/compressed_rtf.h"
#include "platform/rtf/rtf_text.h"

namespace Talvex::Platform::Mapi {

namespace {

// Little-endian bytes of v, so 0x00000102 gives 02 01 00 00; used for instance keys.
std::string Le32Bytes(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A stored value is kept, and v is added only as a default.
void SetIfAbsent(PropMap& map, PropValue v) {
    if (!map.count(v.Id())) SetProp(map, std::move(v));
}

// What every object of one open store shares.
struct StoreContext {
    std::shared_ptr<StoreBackend> backend;
    EntryId storeEntryId;
    std::shared_ptr<NameRegistry> names;

    const FaultPlan* Faults() const { return backend->Faults(); }
    EntryId EntryIdOf(Nid nid) const { return MakePstEntryId(backend->RecordKey(), nid); }

    // Read-only and writable stores differ only in STORE_READONLY versus the modify and create
    // bits. STORE_UNICODE_OK follows the backend.
    uint32_t SupportMask() const {
        uint32_t mask = STORE_ENTRYID_UNIQUE | STORE_SEARCH_OK | STORE_ATTACH_OK | STORE_RESTRICTION_OK |
                        STORE_SORT_OK | STORE_HTML_OK | STORE_RTF_OK | STORE_UNCOMPRESSED_RTF;
        if (backend->IsReadOnly()) mask |= STORE_READONLY;
        else mask |= STORE_MODIFY_OK | STORE_CREATE_OK;
        if (backend->IsUnicode()) mask |= STORE_UNICODE_OK;
        return mask;
    }

    void AddStoreKeys(PropMap& map) const {
        SetProp(map, PropValue::String(PR_STORE_ENTRYID, storeEntryId));
        SetProp(map, PropValue::String(PR_STORE_RECORD_KEY, backend->RecordKey()));
        SetProp(map, PropValue::Long(PR_STORE_SUPPORT_MASK, SupportMask()));
        // The mapping signature is the store's record key, the same bytes as PR_STORE_RECORD_KEY.
        SetProp(map, PropValue::String(PR_MAPPING_SIGNATURE, backend->RecordKey()));
    }

    void AddNodeKeys(PropMap& map, Nid nid, Nid parent) const {
        // A node's entry id also serves as its record key, and its instance key is its nid in
        // little-endian bytes. PR_PARENT_ENTRYID is set only for a nonzero parent.
        EntryId eid = EntryIdOf(nid);
        SetProp(map, PropValue::String(PR_ENTRYID, eid));
        SetProp(map, PropValue::String(PR_RECORD_KEY, eid));
        SetProp(map, PropValue::String(PR_INSTANCE_KEY, Le32Bytes(nid)));
        if (parent) SetProp(map, PropValue::String(PR_PARENT_ENTRYID, EntryIdOf(parent)));
    }

    PropMap FolderProps(const FolderData& f) const {
        PropMap map = f.props;
        AddStoreKeys(map);
        // A folder listed as its own parent is passed parent 0 and so gets no PR_PARENT_ENTRYID.
        AddNodeKeys(map, f.nid, f.parent == f.nid ? 0 : f.parent);
        bool search = NidType(f.nid) == kNidTypeSearchFolder;
        // PR_OBJECT_TYPE always replaces what is stored. The folder flags, type, subfolder flag
        // and count below are only defaults, and the count covers the normal message list, not
        // associated items.
        SetProp(map, PropValue::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
        SetIfAbsent(map, PropValue::Long(PR_FOLDER_FLAGS, search ? 0x2 : 0x4));
        SetIfAbsent(map, PropValue::Long(PR_FOLDER_TYPE, f.nid == kRootFolderNid ? 0
                                                         : search                ? FOLDER_SEARCH
                                                                                 : FOLDER_GENERIC));
        SetIfAbsent(map, PropValue::Bool(PR_SUBFOLDERS, !f.subfolders.empty()));
        SetIfAbsent(map, PropValue::Long(PR_CONTENT_COUNT, static_cast<int64_t>(f.messages.size())));
        return map;
    }

    PropMap MessageProps(const MessageData& m, bool withBody) const {
        PropMap map = m.props;
        // Computed values replace stored ones with the same id.
        for (auto& [id, v] : ComputedMessageProps(m, withBody)) map.insert_or_assign(id, std::move(v));
        return map;
    }

    // What MessageProps adds to (or puts in place of) the stored properties.
    PropMap ComputedMessageProps(const MessageData& m, bool withBody) const {
        PropMap map;
        AddStoreKeys(map);
        // A message without a nid gets the store keys but no entry id, record key or instance key.
        if (m.nid) AddNodeKeys(map, m.nid, m.parent);
        SetProp(map, PropValue::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
        // With no stored PR_MESSAGE_SIZE, the size is estimated as each property's ByteSize plus
        // 8, summed over the message, its recipients and its attachments but not attached
        // messages, and capped at INT32_MAX. Three 10-byte properties give 54.
        if (!m.props.count(PROP_ID(PR_MESSAGE_SIZE))) {
            uint64_t size = 0;
            for (const auto& [id, v] : m.props) size += v.ByteSize() + 8;
            for (const auto& r : m.recipients)
                for (const auto& [id, v] : r) size += v.ByteSize() + 8;
            for (const auto& a : m.attachments)
                for (const auto& [id, v] : a.props) size += v.ByteSize() + 8;
            SetProp(map, PropValue::Long(PR_MESSAGE_SIZE, static_cast<int64_t>(std::min<uint64_t>(size, INT32_MAX))));
        }
        if (withBody) AddBodyFromRtf(m, map);
        return map;
    }

    // Items that keep their text only as compressed RTF get PR_BODY_W from it.
    static void AddBodyFromRtf(const MessageData& m, PropMap& map) {
        const PropMap& stored = m.props;
        // A stored PR_BODY_W or PR_HTML already gives the text, so no body is derived.
        if (stored.count(PROP_ID(PR_BODY_W)) || stored.count(PROP_ID(PR_HTML))) return;
        auto it = stored.find(PROP_ID(PR_RTF_COMPRESSED));
        if (it == stored.end() || it->second.IsError() || it->second.Type() != PT_BINARY) return;
        std::string compressed = it->second.s;
        // A deferred value holds no bytes yet and must be loaded first. A missing loader, a failed
        // load or a failed decompression each leave the message without a derived PR_BODY_W, never
        // failing the caller.
        if (it->second.deferred && (!m.loadDeferred || Failed(m.loadDeferred(PROP_ID(PR_RTF_COMPRESSED), compressed))))
            return;
        std::string rtf;
        if (Rtf::Decompress(compressed, rtf) != Rtf::RtfStatus::Ok) return;
        SetProp(map, PropValue::String(PR_BODY_W, Rtf::RtfToText(rtf)));
    }

    bool OpenFails(Nid nid) const {
        const FaultPlan* f = Faults();
        // A nid in the fault plan's failOpen list makes OpenNode and the subfolder fallback fail
        // with the plan's openError.
        return f && std::count(f->failOpen.begin(), f->failOpen.end(), nid);
    }
};

using Context = std::shared_ptr<const StoreContext>;

class MessageObject;

constexpr uint32_t kFirstNamedId = 0x8000;

// Whether a message, its recipients, its attachments or the messages
// attached to it hold values under a named property id (0x8000 and above)
// whose name the store cannot tell.
bool HoldsUnnamedValues(const StoreBackend& backend, const MessageData& m, int depth) {
    // The depth limits only the opening of attached messages not already in memory. A failed
    // opening counts as holding nothing.
    constexpr int kMaxDepth = 8;  // attached messages within attached messages
    auto unnamed = [&backend](const PropMap& props) {
        return std::any_of(props.begin(), props.end(), [&backend](const auto& p) {
            // A named id counts as unnamed when the backend's NameOfId gives no name for it.
            return p.first >= kFirstNamedId && !backend.NameOfId(p.first);
        });
    };
    if (unnamed(m.props) || std::any_of(m.recipients.begin(), m.recipients.end(), unnamed)) return true;
    for (const AttachmentData& a : m.attachments) {
        if (unnamed(a.props)) return true;
        std::shared_ptr<const MessageData> embedded = a.embedded;
        if (!embedded && a.openEmbedded && depth < kMaxDepth && Failed(a.openEmbedded(embedded))) embedded.reset();
        if (embedded && HoldsUnnamedValues(backend, *embedded, depth + 1)) return true;
    }
    return false;
}

class AttachObject : public PropObject<Attach> {
public:
    AttachObject(Context ctx, std::shared_ptr<const MessageData> msg, size_t index)
        : PropObject(ctx->names, ctx->Faults()), ctx_(std::move(ctx)), msg_(std::move(msg)), index_(index) {
        // The properties are built once, by the same function as the attachment-table row, so the
        // row and the open object agree.
        props_ = AttachmentRowProps(msg_->attachments[index_], index_);
    }

    static PropMap AttachmentRowProps(const AttachmentData& a, size_t index) {
        PropMap map = a.props;
        SetProp(map, PropValue::Long(PR_ATTACH_NUM, static_cast<int64_t>(index)));
        SetProp(map, PropValue::Long(PR_OBJECT_TYPE, MAPI_ATTACH));
        // PR_ATTACH_NUM is the index itself, and the instance key is index + 1, so attachment 0
        // has instance key 01 00 00 00.
        SetProp(map, PropValue::String(PR_INSTANCE_KEY, Le32Bytes(static_cast<uint32_t>(index + 1))));
        if (!map.count(PROP_ID(PR_ATTACH_SIZE))) {
            uint64_t size = 0;
            // Unlike the message size, no per-property overhead is added.
            for (const auto& [id, v] : a.props) size += v.ByteSize();
            SetProp(map, PropValue::Long(PR_ATTACH_SIZE, static_cast<int64_t>(std::min<uint64_t>(size, INT32_MAX))));
        }
        return map;
    }

protected:
    const PropMap& Props() override { return props_; }
    HRESULT LoadDeferred(uint32_t id, std::string& bytes) override {
        const auto& loader = msg_->attachments[index_].loadDeferred;
        // Deferred values come from the attachment's own loader and opener. With no loader,
        // loading gives MAPI_E_NOT_FOUND; with no opener, opening falls back to PropObject.
        return loader ? loader(id, bytes) : MAPI_E_NOT_FOUND;
    }
    HRESULT OpenDeferred(uint32_t id, std::shared_ptr<Stream>& out) override {
        const auto& opener = msg_->attachments[index_].openDeferred;
        return opener ? opener(id, out) : PropObject::OpenDeferred(id, out);
    }
    HRESULT OpenObject(uint32_t tag, const Guid& iid, uint32_t flags, std::shared_ptr<Unknown>& out) override;

private:
    Context ctx_;
    std::shared_ptr<const MessageData> msg_;  // keeps the attachment alive
    size_t index_;
    PropMap props_;
};

class MessageObject : public PropObject<Message> {
public:
    MessageObject(Context ctx, std::shared_ptr<const MessageData> msg)
        : PropObject(ctx->names, ctx->Faults()), ctx_(std::move(ctx)), msg_(std::move(msg)) {
        // Computed once per open, the derived body included, so any RTF decompression happens here
        // rather than on each read.
        computed_ = ctx_->ComputedMessageProps(*msg_, true);
    }

    // Whether the message keeps values under names the store's damaged map
    // no longer tells: whoever asks for them by name finds them absent. The
    // walk and the importer both ask; the answer is found once, since it may
    // open every attached message.
    bool LosesNamedValues() const {
        // Only a store whose name map reports damage is searched. The result is cached in the
        // mutable field, so a second call opens no attached messages.
        if (!losesNamedValues_)
            losesNamedValues_ = !ctx_->backend->NameMapDamage().empty() && HoldsUnnamedValues(*ctx_->backend, *msg_, 0);
        return *losesNamedValues_;
    }

    HRESULT GetRecipientTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
        std::vector<RowLoader> rows;
        for (size_t i = 0; i < msg_->recipients.size(); ++i) {
            // Each loader holds the message data, so the table stays usable after this object is
            // released. PR_ROWID is the recipient's index, and the instance key is index + 1.
            rows.push_back([msg = msg_, i](PropMap& props) {
                props = msg->recipients[i];
                SetProp(props, PropValue::Long(PR_ROWID, static_cast<int64_t>(i)));
                SetProp(props, PropValue::String(PR_INSTANCE_KEY, Le32Bytes(static_cast<uint32_t>(i + 1))));
                SetIfAbsent(props, PropValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER));
                return S_OK;
            });
        }
        out = std::make_shared<RowTable>(std::move(rows),
                                         std::vector<uint32_t>{PR_ROWID, PR_DISPLAY_NAME_W, PR_ENTRYID, PR_ADDRTYPE_W,
                                                               PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE, PR_INSTANCE_KEY},
                                         ctx_->Faults());
        return S_OK;
    }

    HRESULT GetAttachmentTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
        std::vector<RowLoader> rows;
        for (size_t i = 0; i < msg_->attachments.size(); ++i) {
            rows.push_back([msg = msg_, i](PropMap& props) {
                props = AttachObject::AttachmentRowProps(msg->attachments[i], i);
                return S_OK;
            });
        }
        out = std::make_shared<RowTable>(
            std::move(rows),
            std::vector<uint32_t>{PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_ATTACH_SIZE, PR_ATTACH_METHOD,
                                  PR_ATTACH_LONG_FILENAME_W, PR_DISPLAY_NAME_W, PR_RENDERING_POSITION},
            ctx_->Faults());
        return S_OK;
    }

    HRESULT OpenAttach(uint32_t attachNum, uint32_t flags, std::shared_ptr<Attach>& out) override {
        out.reset();
        if (flags & ~(MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS | MAPI_MODIFY)) return MAPI_E_UNKNOWN_FLAGS;
        // attachNum is the index into the attachment list, the same number as the row's
        // PR_ATTACH_NUM.
        if (attachNum >= msg_->attachments.size()) return MAPI_E_NOT_FOUND;
        out = std::make_shared<AttachObject>(ctx_, msg_, attachNum);
        return S_OK;
    }

protected:
    // The stored properties are answered from the message's data itself; an
    // open message is read far more often than it is copied.
    const PropMap& Props() override { return msg_->props; }
    const PropMap* Computed() override { return &computed_; }
    HRESULT LoadDeferred(uint32_t id, std::string& bytes) override {
        return msg_->loadDeferred ? msg_->loadDeferred(id, bytes) : MAPI_E_NOT_FOUND;
    }
    HRESULT OpenDeferred(uint32_t id, std::shared_ptr<Stream>& out) override {
        return msg_->openDeferred ? msg_->openDeferred(id, out) : PropObject::OpenDeferred(id, out);
    }

private:
    Context ctx_;
    std::shared_ptr<const MessageData> msg_;
    PropMap computed_;
    mutable std::optional<bool> losesNamedValues_;
};

HRESULT AttachObject::OpenObject(uint32_t tag, const Guid& iid, uint32_t, std::shared_ptr<Unknown>& out) {
    // Only PR_ATTACH_DATA_OBJ opened as IID_IMessage is served, and only when PR_ATTACH_METHOD
    // says ATTACH_EMBEDDED_MSG. The flags are ignored.
    if (!(iid == IID_IMessage)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ)) return MAPI_E_NO_SUPPORT;
    const AttachmentData& a = msg_->attachments[index_];
    auto method = a.props.find(PROP_ID(PR_ATTACH_METHOD));
    if (method == a.props.end() || method->second.i != ATTACH_EMBEDDED_MSG) return MAPI_E_NOT_FOUND;
    // An attached message held in memory is used first. Otherwise it is opened now, and an opener
    // that succeeds without giving a message counts as not found.
    std::shared_ptr<const MessageData> embedded = a.embedded;
    if (!embedded) {
        if (!a.openEmbedded) return MAPI_E_NOT_FOUND;
        HRESULT hr = a.openEmbedded(embedded);
        if (Failed(hr)) return hr;
        if (!embedded) return MAPI_E_NOT_FOUND;
    }
    out = std::make_shared<MessageObject>(ctx_, embedded);
    return S_OK;
}

HRESULT OpenNode(const Context& ctx, Nid nid, uint32_t& objType, std::shared_ptr<Unknown>& out);

class FolderObject : public PropObject<Folder> {
public:
    FolderObject(Context ctx, std::shared_ptr<const FolderData> folder)
        : PropObject(ctx->names, ctx->Faults()), ctx_(std::move(ctx)), folder_(std::move(folder)) {
        props_ = ctx_->FolderProps(*folder_);
    }

    // The damage notes and partial-read flags come straight from the folder data as loaded.
    const std::vector<std::string>& Damage() const { return folder_->damage; }
    bool SubfoldersPartial() const { return folder_->subfoldersPartial; }
    bool MessagesPartial() const { return folder_->messagesPartial; }

    HRESULT GetHierarchyTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
        // A folder whose subfolder list could not be read fails the table call itself.
        if (Failed(folder_->subfoldersError)) return folder_->subfoldersError;
        std::vector<RowLoader> rows;
        for (Nid nid : folder_->subfolders) {
            // Each row loads its folder when read, and the loader captures the context rather than
            // this object.
            rows.push_back([ctx = ctx_, nid, parent = folder_->nid](PropMap& props) {
                std::shared_ptr<const FolderData> f;
                HRESULT hr = ctx->backend->LoadSubfolder(parent, nid, f);
                // A failed folder keeps its entry id and instance key, with no parent. The error
                // is returned, so the table keeps the row past any restriction.
                if (Failed(hr)) {
                    props.clear();
                    ctx->AddNodeKeys(props, nid, 0);
                    // Still listed as the folder it is, so that a walk opens
                    // it and meets (and reports) the failure.
                    if (NidType(nid) == kNidTypeNormalFolder) SetProp(props, PropValue::Long(PR_FOLDER_FLAGS, 0x4));
                    return hr;
                }
                props = ctx->FolderProps(*f);
                return S_OK;
            });
        }
        out = std::make_shared<RowTable>(std::move(rows),
                                         std::vector<uint32_t>{PR_ENTRYID, PR_DISPLAY_NAME_W, PR_FOLDER_FLAGS,
                                                               PR_CONTAINER_CLASS_W, PR_INSTANCE_KEY},
                                         ctx_->Faults());
        return S_OK;
    }

    HRESULT GetContentsTable(uint32_t flags, std::shared_ptr<Table>& out) override {
        if (flags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS | MAPI_ASSOCIATED)) return MAPI_E_UNKNOWN_FLAGS;
        // MAPI_ASSOCIATED picks the associated list and its error in place of the normal messages.
        const auto& ids = (flags & MAPI_ASSOCIATED) ? folder_->associated : folder_->messages;
        HRESULT tableError = (flags & MAPI_ASSOCIATED) ? folder_->associatedError : folder_->messagesError;
        if (Failed(tableError)) return tableError;
        std::vector<SelectiveRowLoader> rows;
        rows.reserve(ids.size());
        for (Nid nid : ids) {
            rows.push_back([ctx = ctx_, nid, parent = folder_->nid](const PropIds& wanted, PropMap& props) {
                std::shared_ptr<const MessageData> m;
                // The wanted ids reach LoadMessageSummary, so only the columns, restriction and
                // sort keys need be read. MessageProps without body skips RTF decompression for
                // each row.
                HRESULT hr = ctx->backend->LoadMessageSummary(nid, &wanted, m);
                if (Failed(hr)) {
                    props.clear();
                    // A failed message keeps its entry id, instance key and parent, so it can
                    // still be listed and opened.
                    ctx->AddNodeKeys(props, nid, parent);
                    return hr;
                }
                props = ctx->MessageProps(*m, false);
                return S_OK;
            });
        }
        out = std::make_shared<RowTable>(std::move(rows),
                                         std::vector<uint32_t>{PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W,
                                                               PR_MESSAGE_DELIVERY_TIME, PR_INSTANCE_KEY},
                                         ctx_->Faults());
        return S_OK;
    }

    HRESULT OpenEntry(const EntryId& entryId, uint32_t flags, uint32_t& objType,
                      std::shared_ptr<Unknown>& out) override;

protected:
    const PropMap& Props() override { return props_; }

private:
    Context ctx_;
    std::shared_ptr<const FolderData> folder_;
    PropMap props_;
};

constexpr uint32_t kOpenFlags = MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS | MAPI_MODIFY;

HRESULT OpenNode(const Context& ctx, Nid nid, uint32_t& objType, std::shared_ptr<Unknown>& out) {
    out.reset();
    objType = 0;
    // A fault-plan failure comes before any load. On every failure out stays null and objType
    // stays 0.
    if (ctx->OpenFails(nid)) return ctx->Faults()->openError;
    // The nid's type alone decides whether a folder or a message is loaded; any other type is an
    // invalid entry id.
    uint32_t type = NidType(nid);
    if (type == kNidTypeNormalFolder || type == kNidTypeSearchFolder) {
        std::shared_ptr<const FolderData> f;
        HRESULT hr = ctx->backend->LoadFolder(nid, f);
        if (Failed(hr)) return hr;
        out = std::make_shared<FolderObject>(ctx, f);
        objType = MAPI_FOLDER;
        return S_OK;
    }
    if (type == kNidTypeMessage || type == kNidTypeAssocMessage) {
        std::shared_ptr<const MessageData> m;
        HRESULT hr = ctx->backend->LoadMessage(nid, m);
        if (Failed(hr)) return hr;
        out = std::make_shared<MessageObject>(ctx, m);
        objType = MAPI_MESSAGE;
        return S_OK;
    }
    return MAPI_E_INVALID_ENTRYID;
}

HRESULT OpenEntryIn(const Context& ctx, const EntryId& entryId, uint32_t flags, uint32_t& objType,
                    std::shared_ptr<Unknown>& out) {
    out.reset();
    if (flags & ~kOpenFlags) return MAPI_E_UNKNOWN_FLAGS;
    // An empty entry id opens the root folder.
    if (entryId.empty()) return OpenNode(ctx, kRootFolderNid, objType, out);
    std::string key;
    Nid nid = 0;
    if (!ParsePstEntryId(entryId, key, nid)) return MAPI_E_INVALID_ENTRYID;
    // A well-formed id of another store is unknown rather than invalid.
    if (key != ctx->backend->RecordKey()) return MAPI_E_UNKNOWN_ENTRYID;
    return OpenNode(ctx, nid, objType, out);
}

HRESULT FolderObject::OpenEntry(const EntryId& entryId, uint32_t flags, uint32_t& objType,
                                std::shared_ptr<Unknown>& out) {
    const HRESULT hr = OpenEntryIn(ctx_, entryId, flags, objType, out);
    // A subfolder this folder lists may be found through it where it
    // cannot be found on its own (LoadSubfolder).
    std::string key;
    Nid nid = 0;
    const auto& listed = folder_->subfolders;
    // The fallback runs only when all of these hold: the direct open failed, the id is this
    // store's, the nid is one of this folder's listed subfolders, and the fault plan does not fail
    // it. Otherwise the first result stands.
    if (Succeeded(hr) || !ParsePstEntryId(entryId, key, nid) || key != ctx_->backend->RecordKey() ||
        std::find(listed.begin(), listed.end(), nid) == listed.end() || ctx_->OpenFails(nid))
        return hr;
    std::shared_ptr<const FolderData> f;
    // If the subfolder cannot be loaded this way either, the error of the direct open is returned.
    if (Failed(ctx_->backend->LoadSubfolder(folder_->nid, nid, f))) return hr;
    out = std::make_shared<FolderObject>(ctx_, f);
    objType = MAPI_FOLDER;
    return S_OK;
}

// A registered class matches as a case-folded prefix ending at a dot or at the end: "IPM" matches
// "ipm" and "IPM.Note" but not "IPMX". An empty registered class matches every class.
bool ClassMatches(const std::string& registered, const std::string& wanted) {
    if (registered.empty()) return true;
    std::string r = FoldCase(registered), w = FoldCase(wanted);
    return w.compare(0, r.size(), r) == 0 && (w.size() == r.size() || w[r.size()] == '.');
}

class StoreObject : public PropObject<MsgStore> {
public:
    explicit StoreObject(Context ctx) : PropObject(ctx->names, ctx->Faults()), ctx_(std::move(ctx)) {
        // Backend properties come first. The keys, provider and object type set after them replace
        // any stored ones, while the display name is only a default.
        ctx_->backend->StoreProps(props_);
        ctx_->AddStoreKeys(props_);
        SetProp(props_, PropValue::String(PR_ENTRYID, ctx_->storeEntryId));
        SetProp(props_, PropValue::String(PR_RECORD_KEY, ctx_->backend->RecordKey()));
        SetProp(props_, PropValue::String(PR_MDB_PROVIDER, kPstProviderUid));
        SetProp(props_, PropValue::Long(PR_OBJECT_TYPE, MAPI_STORE));
        SetIfAbsent(props_, PropValue::String(PR_DISPLAY_NAME_W, ctx_->backend->DisplayName()));
    }

    std::vector<std::string> Damage() const { return ctx_->backend->Damage(); }
    std::vector<UnreachableMessage> UnreachableMessages() const { return ctx_->backend->UnreachableMessages(); }
    std::vector<std::string> IndexDamage() const { return ctx_->backend->IndexDamage(); }
    std::vector<std::string> NameMapDamage() const { return ctx_->backend->NameMapDamage(); }
    std::optional<StoreFile> File() const { return ctx_->backend->File(); }

    HRESULT OpenEntry(const EntryId& entryId, uint32_t flags, uint32_t& objType,
                      std::shared_ptr<Unknown>& out) override {
        return OpenEntryIn(ctx_, entryId, flags, objType, out);
    }

    HRESULT GetReceiveFolder(const std::string& messageClass, uint32_t flags, EntryId& entryId,
                             std::string& explicitClass) override {
        if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
        std::vector<std::pair<std::string, Nid>> rows;
        HRESULT hr = ctx_->backend->ReceiveFolders(rows);
        if (Failed(hr)) return hr;
        const std::pair<std::string, Nid>* best = nullptr;
        for (const auto& row : rows) {
            // The longest matching class wins, and of equal lengths the first is kept: for
            // "IPM.Note.X" with rows "", "IPM" and "IPM.Note", "IPM.Note" is chosen.
            if (ClassMatches(row.first, messageClass) && (!best || row.first.size() > best->first.size())) best = &row;
        }
        if (!best) return MAPI_E_NOT_FOUND;
        entryId = ctx_->EntryIdOf(best->second);
        // explicitClass is the class as registered, not as asked or folded.
        explicitClass = best->first;
        return S_OK;
    }

    HRESULT CompareEntryIDs(const EntryId& a, const EntryId& b, uint32_t, bool& same) override {
        same = SameEntryId(a, b);
        return S_OK;
    }

protected:
    const PropMap& Props() override { return props_; }

private:
    Context ctx_;
    PropMap props_;
};

class OneOffUser : public PropObject<MailUser> {
public:
    // A one-off user has no name registry or fault plan, and its properties come only from the
    // parsed address and the entry id.
    OneOffUser(const EntryId& entryId, const OneOffAddress& a) : PropObject(nullptr, nullptr) {
        SetProp(props_, PropValue::String(PR_DISPLAY_NAME_W, a.displayName));
        SetProp(props_, PropValue::String(PR_ADDRTYPE_W, a.addressType));
        SetProp(props_, PropValue::String(PR_EMAIL_ADDRESS_W, a.emailAddress));
        SetProp(props_, PropValue::String(PR_ENTRYID, entryId));
        SetProp(props_, PropValue::String(PR_SEARCH_KEY, OneOffSearchKey(a)));
        SetProp(props_, PropValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER));
        SetProp(props_, PropValue::Long(PR_DISPLAY_TYPE, 0));
    }

protected:
    const PropMap& Props() override { return props_; }

private:
    PropMap props_;
};

}  // namespace

std::shared_ptr<MsgStore> OpenStoreOver(std::shared_ptr<StoreBackend> backend, EntryId storeEntryId) {
    auto ctx = std::make_shared<StoreContext>();
    // The registry is made from the backend before the backend is moved into the context.
    ctx->names = std::make_shared<NameRegistry>(backend);
    ctx->backend = std::move(backend);
    ctx->storeEntryId = std::move(storeEntryId);
    return std::make_shared<StoreObject>(ctx);
}

HRESULT OpenOneOff(const EntryId& entryId, std::shared_ptr<MailUser>& out) {
    auto a = ParseOneOffEntryId(entryId);
    // An id that cannot be parsed leaves out as it was.
    if (!a) return MAPI_E_INVALID_ENTRYID;
    out = std::make_shared<OneOffUser>(entryId, *a);
    return S_OK;
}

bool SameEntryId(const EntryId& a, const EntryId& b) {
    std::string ka, kb;
    Nid na = 0, nb = 0;
    // Two PST ids are the same when their parsed store key and nid match. Two one-offs are the
    // same when address type and address match ignoring case, whatever the display name. Anything
    // else must match byte for byte.
    if (ParsePstEntryId(a, ka, na) && ParsePstEntryId(b, kb, nb)) return ka == kb && na == nb;
    auto oa = ParseOneOffEntryId(a), ob = ParseOneOffEntryId(b);
    if (oa && ob)
        return FoldCase(oa->addressType) == FoldCase(ob->addressType) &&
               FoldCase(oa->emailAddress) == FoldCase(ob->emailAddress);
    return a == b;
}

namespace {

// What the backend under a store of OpenStoreOver tells of the file; empty
// for a store built in memory and for any other store.
template <class Ask>
auto AskStoreBackend(const MsgStore& store, Ask ask) {
    const auto* object = dynamic_cast<const StoreObject*>(&store);
    // Any other kind of store gets a default-constructed result, which here is an empty list.
    return object ? ask(*object) : decltype(ask(*object)){};
}

}  // namespace

std::vector<std::string> DamageOfStore(const MsgStore& store) {
    return AskStoreBackend(store, [](const StoreObject& s) { return s.Damage(); });
}

std::vector<UnreachableMessage> UnreachableMessagesOfStore(const MsgStore& store) {
    return AskStoreBackend(store, [](const StoreObject& s) { return s.UnreachableMessages(); });
}

std::vector<std::string> IndexDamageOfStore(const MsgStore& store) {
    return AskStoreBackend(store, [](const StoreObject& s) { return s.IndexDamage(); });
}

std::vector<std::string> NameMapDamageOfStore(const MsgStore& store) {
    return AskStoreBackend(store, [](const StoreObject& s) { return s.NameMapDamage(); });
}

std::optional<StoreFile> FileOfStore(const MsgStore& store) {
    const auto* object = dynamic_cast<const StoreObject*>(&store);
    // Stores not made by OpenStoreOver have no file.
    return object ? object->File() : std::nullopt;
}

std::vector<std::string> DamageOfFolder(const Folder& folder) {
    const auto* object = dynamic_cast<const FolderObject*>(&folder);
    return object ? object->Damage() : std::vector<std::string>{};
}

bool LosesNamedValues(const Message& message) {
    const auto* object = dynamic_cast<const MessageObject*>(&message);
    // A message of any other kind reports false, as do other folders for the partial-read
    // questions below.
    return object && object->LosesNamedValues();
}

bool SubfoldersReadInPart(const Folder& folder) {
    const auto* object = dynamic_cast<const FolderObject*>(&folder);
    return object && object->SubfoldersPartial();
}

bool MessagesReadInPart(const Folder& folder) {
    const auto* object = dynamic_cast<const FolderObject*>(&folder);
    return object && object->MessagesPartial();
}

}  // namespace Talvex::Platform::Mapi
