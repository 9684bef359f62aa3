#include "platform/mapi/pst_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_value_stream.h"
#include "platform/mapi/store_objects.h"
#include "platform/pst/pst.h"

namespace Talvex::Platform::Mapi {

namespace {

namespace P = Talvex::Pst;

constexpr uint16_t kAttachDataObj = 0x3701;
constexpr Nid kReceiveFolderTable = 0x62B;
constexpr uint32_t kReceiveFolderNidTag = 0x66050003;

HRESULT ToHr(const P::Error& e) { return HrOfPstError(e); }

// Takes the value over: a message's strings are moved, not copied, on their
// way into its property map.
PropValue Convert(P::PropValue&& in) {
    PropValue v;
    v.tag = in.tag;
    v.i = in.i;
    v.d = in.d;
    auto t = in.Type();
    if (t == P::PropType::String || t == P::PropType::String8) v.s = std::move(in.str);
    else v.s = std::move(in.bytes);
    v.mvi = std::move(in.mvInt);
    v.mvd = std::move(in.mvDouble);
    v.mvs = std::move((t == P::PropType::MultiString || t == P::PropType::MultiString8) ? in.mvStr : in.mvBytes);
    v.deferred = in.notLoaded;
    v.size = in.size;
    return v;
}

// A PST keeps a subject as 0x01, the length of its prefix ("RE: "), then
// the whole subject; MAPI answers the subject alone.
void StripSubjectMarker(PropMap& map) {
    auto it = map.find(PROP_ID(PR_SUBJECT_W));
    if (it == map.end() || it->second.IsError() || it->second.deferred) return;
    std::string& s = it->second.s;
    if (!s.empty() && s[0] == '\x01') s.erase(0, std::min<size_t>(2, s.size()));
}

// Every property of a context, or those of the `only` ids (ascending); one
// that cannot be read keeps its slot as an error value, so that its loss is
// visible to the caller.
PropMap PropsOf(const P::PropertyContext& pc, const std::vector<uint32_t>* only = nullptr) {
    PropMap map;
    for (uint32_t tag : pc.Tags()) {
        if (only && !std::binary_search(only->begin(), only->end(), PROP_ID(tag))) continue;
        auto v = pc.Get(P::IdOfTag(tag), kLargeValueLimit);
        // The tags come in ascending order: each goes in at the end.
        PropValue value = v ? Convert(std::move(*v)) : PropValue::MakeError(tag, MAPI_E_CORRUPT_DATA);
        map.insert_or_assign(map.end(), value.Id(), std::move(value));
    }
    StripSubjectMarker(map);
    return map;
}

DeferredLoader LoaderFor(const P::PropertyContext& pc) {
    return [pc](uint32_t id, std::string& bytes) -> HRESULT {
        auto v = pc.Get(static_cast<uint16_t>(id));
        if (!v) return ToHr(v.error());
        bytes = Convert(std::move(*v)).s;
        return S_OK;
    };
}

PropMap RowProps(const P::TableContext& table, size_t row) {
    PropMap map;
    auto cells = table.Row(row);
    if (!cells) return map;
    for (auto& c : *cells) SetProp(map, Convert(std::move(c)));
    return map;
}

HRESULT MessageFrom(const P::Message& m, std::shared_ptr<MessageData>& out);

AttachmentData AttachmentFrom(const P::Message& m, const P::TableContext& table, size_t row) {
    AttachmentData a;
    auto rowId = table.RowId(row);
    auto att = rowId ? m.OpenAttachment(*rowId) : P::Result<P::Attachment>(rowId.error());
    if (!att) {
        // What the table knows of it; its data is lost, which a reader must
        // see rather than find no data at all.
        a.props = RowProps(table, row);
        SetProp(a.props, PropValue::MakeError(PR_ATTACH_DATA_BIN, MAPI_E_CORRUPT_DATA));
        return a;
    }
    a.props = PropsOf(att->Properties());
    DeferredStreamOpener plain = StreamOpenerFor(att->Properties());
    P::Attachment attachment = *att;
    // 0x3701 is the attachment's data both as bytes (PT_BINARY, by value) and
    // as an object (PT_OBJECT, embedded message or OLE storage); only the
    // object form is read through the attachment's object node.
    auto obj = a.props.find(kAttachDataObj);
    const bool isObject = obj != a.props.end() && !obj->second.IsError() && obj->second.Type() == PT_OBJECT;
    a.openDeferred = [plain, attachment, isObject](uint32_t id, std::shared_ptr<Stream>& out) -> HRESULT {
        if (id != kAttachDataObj || !isObject) return plain(id, out);
        auto s = attachment.OpenObjectData();
        if (!s) return HrOfDamage(s.error());
        out = MakePstValueStream(std::move(*s), PT_OBJECT, 0);
        return S_OK;
    };
    if (isObject) {
        obj->second.deferred = true;  // the object's bytes, not its reference
        obj->second.s.clear();
    }
    if (attachment.Method() == ATTACH_EMBEDDED_MSG) {
        a.openEmbedded = [attachment](std::shared_ptr<const MessageData>& out) -> HRESULT {
            auto e = attachment.OpenEmbeddedMessage();
            if (!e) return ToHr(e.error());
            std::shared_ptr<MessageData> data;
            HRESULT hr = MessageFrom(*e, data);
            if (Succeeded(hr)) out = data;
            return hr;
        };
    }
    return a;
}

HRESULT SummaryFrom(const P::Message& m, std::shared_ptr<MessageData>& out) {
    auto data = std::make_shared<MessageData>();
    data->nid = m.IsEmbedded() ? 0 : m.nid();
    data->props = PropsOf(m.Properties());
    data->loadDeferred = LoaderFor(m.Properties());  // the compressed RTF a plain body is made from
    data->openDeferred = StreamOpenerFor(m.Properties());
    out = data;
    return S_OK;
}

// A recipient or attachment table the message has but that cannot be read
// fails the message: opened without them, it would lose them unnoticed.
HRESULT MessageFrom(const P::Message& m, std::shared_ptr<MessageData>& out) {
    std::shared_ptr<MessageData> data;
    SummaryFrom(m, data);
    auto rt = m.RecipientTable();
    if (!rt) return HrOfDamage(rt.error());
    if (rt->has_value()) {
        for (size_t r = 0; r < (*rt)->RowCount(); ++r) data->recipients.push_back(RowProps(**rt, r));
    }
    auto at = m.AttachmentTable();
    if (!at) return HrOfDamage(at.error());
    if (at->has_value()) {
        for (size_t r = 0; r < (*at)->RowCount(); ++r) data->attachments.push_back(AttachmentFrom(m, **at, r));
    }
    out = data;
    return S_OK;
}

P::Guid ToPstGuid(const Guid& g) {
    P::Guid out;
    std::memcpy(out.data(), g.bytes.data(), 16);
    return out;
}

class PstBackend : public StoreBackend {
public:
    PstBackend(P::Store store, std::string path) : store_(std::move(store)), path_(std::move(path)) {
        storeProps_ = PropsOf(store_.Properties());
        // The store's own properties are damaged: its top folder is the one
        // the reader finds in their place, so that the folders can be walked.
        if (store_.Damage()) {
            if (auto top = store_.IpmSubtree())
                SetProp(storeProps_,
                        PropValue::String(PR_IPM_SUBTREE_ENTRYID, MakePstEntryId(store_.RecordKey(), top->nid())));
        }
        auto name = store_.Properties().String(PROP_ID(PR_DISPLAY_NAME_W));
        displayName_ = name.value_or("Personal Folders");
    }

    const std::string& RecordKey() const override { return store_.RecordKey(); }
    bool IsUnicode() const override { return store_.Info().format != P::FileFormat::Ansi; }
    bool IsReadOnly() const override { return true; }
    std::string DisplayName() const override { return displayName_; }

    std::vector<std::string> Damage() const override {
        std::vector<std::string> out;
        if (store_.Damage()) out.push_back(store_.Damage()->ToString());
        for (const P::Error& e : store_.ndb().TreeDamage()) out.push_back(e.ToString());
        for (const P::Error& e : store_.UnreachableMessages()) out.push_back(e.ToString());
        return out;
    }

    std::vector<std::string> IndexDamage() const override {
        std::vector<std::string> out;
        for (const P::Error& e : store_.ndb().TreeDamage()) out.push_back(e.ToString());
        return out;
    }

    std::vector<std::string> NameMapDamage() const override {
        std::vector<std::string> out;
        for (const P::Error& e : store_.NameMapErrors()) out.push_back(e.ToString());
        return out;
    }

    std::vector<UnreachableMessage> UnreachableMessages() const override {
        std::vector<UnreachableMessage> out;
        for (const P::Error& e : store_.UnreachableMessages()) {
            if (P::TypeOfNid(e.nid) != P::NidType::NormalMessage) continue;
            auto ref = store_.ndb().FindNode(e.nid);
            out.push_back({ref ? ref->parent : 0, e.ToString()});
        }
        return out;
    }

    HRESULT StoreProps(PropMap& out) override {
        out = storeProps_;
        return S_OK;
    }

    HRESULT LoadFolder(Nid nid, std::shared_ptr<const FolderData>& out) override {
        return FolderDataOf(store_.OpenFolder(nid), nid, out);
    }

    HRESULT LoadSubfolder(Nid parent, Nid nid, std::shared_ptr<const FolderData>& out) override {
        return FolderDataOf(store_.OpenSubfolder(parent, nid), nid, out);
    }

    HRESULT LoadMessage(Nid nid, std::shared_ptr<const MessageData>& out) override {
        return Load(nid, MessageFrom, out);
    }

    HRESULT LoadMessageSummary(Nid nid, const std::vector<uint32_t>* wanted,
                               std::shared_ptr<const MessageData>& out) override {
        if (!wanted) return Load(nid, SummaryFrom, out);
        // A row needs only the message's property context, opened straight
        // from its node, whose reference also names the folder; and of that
        // context only the wanted values are decoded (a body is the bulk of
        // a mail, and its text would be converted for nothing).
        auto ref = store_.ndb().FindNode(nid);
        if (!ref) return ToHr(ref.error());
        auto node = store_.ndb().OpenNode(*ref);
        if (!node) return ToHr(node.error());
        auto pc = P::PropertyContext::Open(*node, store_.DefaultCodePage());
        if (!pc) return ToHr(pc.error());
        auto codePage = pc->Integer(PROP_ID(PR_MESSAGE_CODEPAGE));
        if (codePage && *codePage > 0) pc->SetCodePage(static_cast<uint32_t>(*codePage));
        const bool sizeComputed = std::binary_search(wanted->begin(), wanted->end(), PROP_ID(PR_MESSAGE_SIZE)) &&
                                  !pc->Has(PROP_ID(PR_MESSAGE_SIZE));
        auto data = std::make_shared<MessageData>();
        data->nid = nid;
        data->parent = ref->parent;
        data->props = PropsOf(*pc, sizeComputed ? nullptr : wanted);
        out = data;
        return S_OK;
    }

    HRESULT ReceiveFolders(std::vector<std::pair<std::string, Nid>>& out) override {
        out.clear();
        auto node = store_.ndb().OpenNode(kReceiveFolderTable);
        if (!node) return ToHr(node.error());
        auto table = P::TableContext::Open(*node);
        if (!table) return ToHr(table.error());
        for (size_t r = 0; r < table->RowCount(); ++r) {
            auto cls = table->Cell(r, PR_MESSAGE_CLASS_W);
            if (!cls) cls = table->Cell(r, PR_MESSAGE_CLASS_A);
            auto nid = table->Cell(r, kReceiveFolderNidTag);
            if (!nid || !nid->has_value()) continue;
            std::string name = (cls && cls->has_value()) ? (*cls)->str : std::string();
            out.emplace_back(name, static_cast<Nid>((*nid)->i));
        }
        return S_OK;
    }

    std::optional<uint32_t> IdOfName(const NamedProperty& name) const override {
        P::PropertyName n;
        n.guid = ToPstGuid(name.guid);
        n.isString = name.kind == MNID_STRING;
        n.lid = name.lid;
        n.name = name.name;
        if (!n.isString) n.name.clear();
        else n.lid = 0;
        auto id = store_.Names().IdOf(n);
        if (!id) return std::nullopt;
        return *id;
    }

    std::optional<NamedProperty> NameOfId(uint32_t propId) const override {
        const P::PropertyName* n = store_.Names().NameOf(static_cast<uint16_t>(propId));
        if (!n) return std::nullopt;
        NamedProperty out;
        std::memcpy(out.guid.bytes.data(), n->guid.data(), 16);
        out.kind = n->isString ? MNID_STRING : MNID_ID;
        out.lid = n->isString ? 0 : n->lid;
        out.name = n->isString ? n->name : std::string();
        return out;
    }

    std::optional<uint32_t> CreateName(const NamedProperty&) override { return std::nullopt; }

    std::optional<StoreFile> File() const override {
        auto id = store_.ndb().OpenedFile();
        if (!id) return std::nullopt;
        return StoreFile{path_, id->device, id->inode};
    }

private:
    // The folder as the store layer sees it: its properties, its children
    // and what was damaged.
    static HRESULT FolderDataOf(const P::Result<P::Folder>& f, Nid nid, std::shared_ptr<const FolderData>& out) {
        if (!f) return ToHr(f.error());
        auto data = std::make_shared<FolderData>();
        data->nid = nid;
        data->parent = f->parent();
        data->props = PropsOf(f->Properties());
        // A search folder's contents are links to messages kept elsewhere;
        // it has no tables of its own to read.
        if (NidType(nid) != kNidTypeSearchFolder) {
            data->subfoldersPartial = Listed(f->ListSubfolders(), data->subfolders, data->damage);
            data->messagesPartial = Listed(f->ListMessages(), data->messages, data->damage);
            Listed(f->ListAssociatedMessages(), data->associated, data->damage);
        }
        if (f->Damage()) data->damage.insert(data->damage.begin(), f->Damage()->ToString());
        // Where the file does not say how many items, or whether any
        // subfolders, a damaged folder had, the children found are no
        // witness of it: the value stays unknown rather than made up of them.
        const bool damaged = f->Damage().has_value();
        if ((damaged || data->messagesPartial) && !data->props.count(PROP_ID(PR_CONTENT_COUNT)))
            SetProp(data->props, PropValue::MakeError(PR_CONTENT_COUNT, MAPI_E_NOT_FOUND));
        if ((damaged || data->subfoldersPartial) && !data->props.count(PROP_ID(PR_SUBFOLDERS)))
            SetProp(data->props, PropValue::MakeError(PR_SUBFOLDERS, MAPI_E_NOT_FOUND));
        out = data;
        return S_OK;
    }

    // The children the reader finds; a table it could not read whole is
    // answered with what it found (its readable rows and the nodes that name
    // the folder as their parent), and why it could not be read.
    // True when the table could not be read whole.
    static bool Listed(const P::FolderListing& listing, std::vector<Nid>& out, std::vector<std::string>& damage) {
        out.assign(listing.ids.begin(), listing.ids.end());
        for (const P::Error& e : listing.errors) damage.push_back(e.ToString());
        return !listing.errors.empty();
    }

    HRESULT Load(Nid nid, HRESULT (*read)(const P::Message&, std::shared_ptr<MessageData>&),
                 std::shared_ptr<const MessageData>& out) const {
        auto m = store_.OpenMessage(nid);
        if (!m) return ToHr(m.error());
        std::shared_ptr<MessageData> data;
        HRESULT hr = read(*m, data);
        if (Failed(hr)) return hr;
        data->parent = m->parent();
        out = data;
        return S_OK;
    }

    P::Store store_;
    std::string path_;
    PropMap storeProps_;
    std::string displayName_;
};

}  // namespace

HRESULT OpenPstBackend(const std::string& path, std::shared_ptr<StoreBackend>& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return MAPI_E_NOT_FOUND;
    if (::access(path.c_str(), R_OK) != 0) return MAPI_E_NO_ACCESS;
    auto store = P::Store::Open(path);
    if (!store) return ToHr(store.error()) == MAPI_E_NOT_FOUND ? MAPI_E_CORRUPT_DATA : ToHr(store.error());
    out = std::make_shared<PstBackend>(std::move(*store), path);
    return S_OK;
}

std::string PstOpenError(const std::string& path) {
    auto store = P::Store::Open(path);
    if (!store) return store.error().ToString();
    auto top = store->IpmSubtree();
    return top ? std::string() : top.error().ToString();
}

HRESULT OpenPstStore(const std::string& path, std::shared_ptr<MsgStore>& out) {
    std::shared_ptr<StoreBackend> backend;
    HRESULT hr = OpenPstBackend(path, backend);
    if (Failed(hr)) return hr;
    out = OpenStoreOver(backend, MakePstStoreEntryId(path));
    return S_OK;
}

}  // namespace Talvex::Platform::Mapi
