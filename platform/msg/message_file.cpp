/*
 * Saves a message of the MAPI-shaped store as a .msg compound file. SaveMessageFile makes one
 * MessageFileWriter. Its Save opens the CompoundFileWriter, writes the top message into the root
 * storage, then adds the named-property storage and finishes the file. WriteMessage writes a
 * message's recipients first, then its own properties, then its attachments, and WriteAttachment
 * calls back into WriteMessage for each embedded message one level deeper. Every value passes
 * through AddValues, which maps named ids through the shared NamedPropertyMap and sends oversized
 * byte values to AddStreamValue; the first failure's text is kept in `error`.
 */
#include "platform/msg/message_file.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/msg/compound_file.h"
#include "platform/msg/named_properties.h"
#include "platform/msg/property_stream.h"

namespace Talvex::Platform::Msg {

namespace M = Talvex::Platform::Mapi;
using M::HRESULT;
using EntryId = CompoundFileWriter::EntryId;

namespace {

const Clsid kMessageClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// A deeper nesting of embedded messages is taken for a loop in a damaged store.
constexpr int kMaxDepth = 64;
// At most this many recipient and attachment storages per message.
constexpr size_t kMaxSubObjects = 2048;
// Flag for QueryColumns asking for every column the table can offer, not only its current column
// set.
constexpr uint32_t kTblAllColumns = 0x00000001;
// Property ids at or above this are named: AddValues maps them to the file's own ids and drops any
// it cannot map.
constexpr uint32_t kFirstNamedId = 0x8000;
// Upper bound on a single store Read: a reader asked for more than 1 << 20 bytes (1 MiB) gets at
// most that much per call.
constexpr uint32_t kReadChunk = 1 << 20;

// Recipient properties asked of the recipient table besides the columns it
// names: a table need not offer every property of its rows as a column.
constexpr uint32_t kRecipientIds[] = {
    0x0C15,  // PR_RECIPIENT_TYPE
    0x0E0F,  // PR_RESPONSIBILITY
    0x0FF9,  // PR_RECORD_KEY
    0x0FFE,  // PR_OBJECT_TYPE
    0x0FFF,  // PR_ENTRYID
    0x3000,  // PR_ROWID
    0x3001,  // PR_DISPLAY_NAME
    0x3002,  // PR_ADDRTYPE
    0x3003,  // PR_EMAIL_ADDRESS
    0x300B,  // PR_SEARCH_KEY
    0x3900,  // PR_DISPLAY_TYPE
    0x3905,  // PR_DISPLAY_TYPE_EX
    0x39FE,  // PR_SMTP_ADDRESS
    0x39FF,  // PR_7BIT_DISPLAY_NAME
    0x3A00,  // PR_ACCOUNT
    0x3A20,  // PR_TRANSMITABLE_DISPLAY_NAME
    0x3A40,  // PR_SEND_RICH_INFO
    0x3A71,  // PR_SEND_INTERNET_ENCODING
    0x5FDF,  // PR_RECIPIENT_ORDER
    0x5FF6,  // PR_RECIPIENT_DISPLAY_NAME
    0x5FF7,  // PR_RECIPIENT_ENTRYID
    0x5FFD,  // PR_RECIPIENT_FLAGS
    0x5FFF,  // PR_RECIPIENT_TRACKSTATUS
};

// What a message or attachment is about: its text and its data.
constexpr uint32_t kContentTags[] = {
    0x0037001F,  // PR_SUBJECT
    0x1000001F,  // PR_BODY
    0x10090102,  // PR_RTF_COMPRESSED
    0x10130102,  // PR_HTML
    0x37010102,  // PR_ATTACH_DATA_BIN
    0x3707001F,  // PR_ATTACH_LONG_FILENAME
};

// Formats as "0x" plus eight upper-case hex digits, e.g. 0x37010102 gives "0x37010102" and 255
// gives "0x000000FF".
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Appends the index as eight hex digits, e.g. ("__recip_version1.0_#", 10) gives
// "__recip_version1.0_#0000000A"; kMaxSubObjects keeps the index within unsigned range.
std::string StorageName(const char* prefix, size_t index) {
    char name[40];
    std::snprintf(name, sizeof name, "%s%08X", prefix, static_cast<unsigned>(index));
    return name;
}

// PR_DISPLAY_TO, PR_DISPLAY_CC and PR_DISPLAY_BCC: the recipients' names by
// recipient type, "; "-separated.
struct DisplayLists {
    std::string to, cc, bcc;
    // Names are appended in the order of the calls, that is in row order; a type other than TO, CC
    // or BCC adds nothing to any list.
    void Add(int64_t type, const std::string& name) {
        type &= 0xF;  // the high bits are flags
        std::string* list = type == M::MAPI_CC ? &cc : type == M::MAPI_BCC ? &bcc : type == M::MAPI_TO ? &to : nullptr;
        if (!list) return;
        if (!list->empty()) *list += "; ";
        *list += name;
    }
};
constexpr uint32_t kDisplayBcc = 0x0E02001F;
constexpr uint32_t kDisplayCc = 0x0E03001F;
constexpr uint32_t kDisplayTo = 0x0E04001F;

// Only these types are read through a stream when GetProps reports a value too large.
bool IsBytesType(uint32_t type) { return type == M::PT_UNICODE || type == M::PT_STRING8 || type == M::PT_BINARY; }

// One writer per save. The compound file and the named-property map are shared by the top message
// and all of its sub-objects, so every named property in the file gets its id from the same
// mapping.
class MessageFileWriter {
public:
    HRESULT Save(M::Message& message, const std::string& path);
    std::string error;

private:
    // Only the first failure's text is kept, so the outermost callers do not overwrite the cause;
    // hr is returned unchanged so a caller can write `return Fail(...)`. E.g. "cannot open the
    // attachment table (0x........)".
    HRESULT Fail(HRESULT hr, const std::string& what) {
        if (error.empty()) error = what + " (" + Hex(static_cast<uint32_t>(hr)) + ")";
        return hr;
    }
    // File-side failures all become MAPI_E_CALL_FAILED, with the compound writer's text as the
    // message.
    HRESULT FileFailed() {
        if (error.empty()) error = file_.Error();
        return M::MAPI_E_CALL_FAILED;
    }
    // Values come back aligned with tags by index; AddValues and WriteAttachment pair them
    // position by position, which is why a short read is refused.
    HRESULT ReadProps(M::MapiProp& obj, const char* what, std::vector<uint32_t>& tags,
                      std::vector<M::PropValue>& values);
    HRESULT CheckContent(M::MapiProp& obj, const char* what, const std::vector<uint32_t>& listed);
    HRESULT WriteMessage(M::Message& message, EntryId storage, ObjectKind kind, int depth);
    HRESULT WriteRecipients(M::Message& message, EntryId storage, uint32_t& count, DisplayLists& display);
    HRESULT WriteAttachments(M::Message& message, EntryId storage, int depth, uint32_t& count);
    HRESULT WriteAttachment(M::Attach& attach, EntryId storage, int depth);
    HRESULT AddValues(M::MapiProp& namer, M::MapiProp* source, const std::vector<uint32_t>& tags,
                      const std::vector<M::PropValue>& values, EntryId storage, PropertyStream& props);
    HRESULT AddStreamValue(M::MapiProp& source, uint32_t tag, uint32_t fileTag, EntryId storage, PropertyStream& props);
    std::map<uint32_t, uint32_t> MapNamedIds(M::MapiProp& namer, const std::vector<uint32_t>& tags);

    CompoundFileWriter file_;
    NamedPropertyMap names_;
};

// The name map is written after the whole message because named ids are handed out only while
// properties are added; Finish comes last, once every storage and stream exists.
HRESULT MessageFileWriter::Save(M::Message& message, const std::string& path) {
    if (!file_.Open(path, kMessageClsid)) return FileFailed();
    HRESULT hr = WriteMessage(message, CompoundFileWriter::kRoot, ObjectKind::TopMessage, 0);
    if (M::Failed(hr)) return hr;
    if (!names_.Write(file_) || !file_.Finish()) return FileFailed();
    return M::S_OK;
}

HRESULT MessageFileWriter::ReadProps(M::MapiProp& obj, const char* what, std::vector<uint32_t>& tags,
                                     std::vector<M::PropValue>& values) {
    HRESULT hr = obj.GetPropList(M::MAPI_UNICODE, tags);
    if (M::Failed(hr)) return Fail(hr, std::string("cannot list the properties of the ") + what);
    hr = obj.GetProps(tags, M::MAPI_UNICODE, values);
    if (M::Failed(hr)) return Fail(hr, std::string("cannot read the properties of the ") + what);
    if (values.size() != tags.size())
        return Fail(M::MAPI_E_CALL_FAILED, std::string("short property read of the ") + what);
    return CheckContent(obj, what, tags);
}

HRESULT MessageFileWriter::CheckContent(M::MapiProp& obj, const char* what, const std::vector<uint32_t>& listed) {
    // A store may leave a property it cannot read (a damaged block) out of the
    // property list; asked for by tag, it answers the damage. The content a
    // dump exists for is asked for so, so that it is never dropped unnoticed.
    std::vector<uint32_t> unlisted;
    // Matched by property id alone, so a listed property stored under another type still counts as
    // present.
    for (uint32_t tag : kContentTags) {
        bool present =
            std::any_of(listed.begin(), listed.end(), [&](uint32_t t) { return M::PROP_ID(t) == M::PROP_ID(tag); });
        if (!present) unlisted.push_back(tag);
    }
    // Every content property was listed, so no extra read is needed.
    if (unlisted.empty()) return M::S_OK;
    std::vector<M::PropValue> values;
    HRESULT hr = obj.GetProps(unlisted, M::MAPI_UNICODE, values);
    if (M::Failed(hr)) return Fail(hr, std::string("cannot read the properties of the ") + what);
    // MAPI_E_NOT_FOUND means the property is truly absent; any other error code refuses the whole
    // save.
    for (const M::PropValue& v : values) {
        if (v.IsError() && v.Error() != M::MAPI_E_NOT_FOUND)
            return Fail(v.Error(), "cannot read property " + Hex(v.tag) + " of the " + what);
    }
    return M::S_OK;
}

// Depth is 0 for the top message and grows by one per embedded level, so levels 0 through 64 are
// accepted and the 65th embedding fails.
HRESULT MessageFileWriter::WriteMessage(M::Message& message, EntryId storage, ObjectKind kind, int depth) {
    if (depth > kMaxDepth) return Fail(M::MAPI_E_CORRUPT_DATA, "embedded messages nested too deep");
    std::vector<uint32_t> tags;
    std::vector<M::PropValue> values;
    HRESULT hr = ReadProps(message, "message", tags, values);
    if (M::Failed(hr)) return hr;
    // Only the top message gets the support mask; embedded messages keep theirs as the store gives
    // it.
    if (kind == ObjectKind::TopMessage) {
        // Every string goes into the file as Unicode; readers learn that here.
        auto it = std::find_if(values.begin(), values.end(),
                               [](const M::PropValue& v) { return v.tag == M::PR_STORE_SUPPORT_MASK; });
        if (it != values.end()) {
            // ORed in, so the other bits the store set stay.
            it->i |= M::STORE_UNICODE_OK;
        } else {
            tags.push_back(M::PR_STORE_SUPPORT_MASK);
            values.push_back(M::PropValue::Long(M::PR_STORE_SUPPORT_MASK, M::STORE_UNICODE_OK));
        }
    }
    PropertyStream props(kind);
    uint32_t recipients = 0, attachments = 0;
    DisplayLists display;
    // Recipients come before the message's own values because the display lists built from them
    // may be added to tags and values below.
    if (M::Failed(hr = WriteRecipients(message, storage, recipients, display))) return hr;
    // The store computes the display lists from the recipients; a store that
    // does not keep them still gets them in the file, where readers look.
    for (const auto& [listTag, text] : {std::pair{kDisplayTo, &display.to}, std::pair{kDisplayCc, &display.cc},
                                        std::pair{kDisplayBcc, &display.bcc}}) {
        const uint32_t tag = listTag;  // copied: clang before 16 cannot capture a structured binding
        bool present =
            std::any_of(tags.begin(), tags.end(), [&](uint32_t t) { return M::PROP_ID(t) == M::PROP_ID(tag); });
        // A list the store already has (matched by id, in any type) is kept as is; an empty list
        // is not added.
        if (present || text->empty()) continue;
        tags.push_back(tag);
        values.push_back(M::PropValue::String(tag, *text));
    }
    // The values are added before the attachment storages. The properties stream itself is written
    // last, after SetCounts, because its header holds the recipient and attachment counts.
    if (M::Failed(hr = AddValues(message, &message, tags, values, storage, props)) ||
        M::Failed(hr = WriteAttachments(message, storage, depth, attachments)))
        return hr;
    props.SetCounts(recipients, attachments);
    return props.Write(file_, storage) ? M::S_OK : FileFailed();
}

// Each row of the recipient table becomes one storage named by its row index; `count` is set only
// after every row is written.
HRESULT MessageFileWriter::WriteRecipients(M::Message& message, EntryId storage, uint32_t& count,
                                           DisplayLists& display) {
    std::shared_ptr<M::Table> table;
    HRESULT hr = message.GetRecipientTable(M::MAPI_UNICODE, table);
    if (M::Failed(hr)) return Fail(hr, "cannot open the recipient table");
    std::vector<uint32_t> columns;
    if (M::Failed(hr = table->QueryColumns(kTblAllColumns, columns)))
        return Fail(hr, "cannot list the recipient columns");
    for (uint32_t id : kRecipientIds) {
        bool present = std::any_of(columns.begin(), columns.end(), [&](uint32_t t) { return M::PROP_ID(t) == id; });
        // PT_UNSPECIFIED lets the store answer in the property's own type; ids already among the
        // table's columns are not added twice.
        if (!present) columns.push_back(M::PROP_TAG(M::PT_UNSPECIFIED, id));
    }
    M::RowSet rows;
    if (M::Failed(hr = M::QueryAllRows(*table, &columns, nullptr, nullptr, rows)))
        return Fail(hr, "cannot read the recipient table");
    // Checked before any recipient storage is added.
    if (rows.size() > kMaxSubObjects) return Fail(M::MAPI_E_TABLE_TOO_BIG, "more than 2048 recipients");
    for (size_t i = 0; i < rows.size(); ++i) {
        EntryId recipient = 0;
        if (!file_.AddStorage(storage, StorageName("__recip_version1.0_#", i), recipient)) return FileFailed();
        PropertyStream props(ObjectKind::Recipient);
        // Rows have no object of their own, so the message names their named properties. With no
        // source, a value too large for the table is left out rather than streamed.
        if (M::Failed(hr = AddValues(message, nullptr, columns, rows[i], recipient, props))) return hr;
        if (!props.Write(file_, recipient)) return FileFailed();
        std::string name;
        int64_t type = 0;
        // Bounded by both sizes because a row may hold fewer values than there are columns.
        for (size_t c = 0; c < columns.size() && c < rows[i].size(); ++c) {
            const M::PropValue& v = rows[i][c];
            if (v.IsError()) continue;
            if (M::PROP_ID(columns[c]) == M::PROP_ID(M::PR_DISPLAY_NAME_W)) name = v.s;
            if (M::PROP_ID(columns[c]) == M::PROP_ID(M::PR_RECIPIENT_TYPE)) type = v.i;
        }
        // A row with no readable type keeps 0 and lands in none of the lists.
        display.Add(type, name);
    }
    count = static_cast<uint32_t>(rows.size());
    return M::S_OK;
}

// Only the attachment number is read from the table; storages are named by row index, so they run
// 0, 1, 2 even when the store's numbers have gaps.
HRESULT MessageFileWriter::WriteAttachments(M::Message& message, EntryId storage, int depth, uint32_t& count) {
    std::shared_ptr<M::Table> table;
    HRESULT hr = message.GetAttachmentTable(M::MAPI_UNICODE, table);
    if (M::Failed(hr)) return Fail(hr, "cannot open the attachment table");
    const std::vector<uint32_t> columns = {M::PR_ATTACH_NUM};
    M::RowSet rows;
    if (M::Failed(hr = M::QueryAllRows(*table, &columns, nullptr, nullptr, rows)))
        return Fail(hr, "cannot read the attachment table");
    if (rows.size() > kMaxSubObjects) return Fail(M::MAPI_E_TABLE_TOO_BIG, "more than 2048 attachments");
    for (size_t i = 0; i < rows.size(); ++i) {
        // A row without a usable number aborts the whole save rather than skipping the attachment.
        if (rows[i].empty() || rows[i][0].IsError()) return Fail(M::MAPI_E_CORRUPT_DATA, "attachment without a number");
        std::shared_ptr<M::Attach> attach;
        uint32_t number = static_cast<uint32_t>(rows[i][0].i);
        if (M::Failed(hr = message.OpenAttach(number, 0, attach)))
            return Fail(hr, "cannot open attachment " + std::to_string(number));
        EntryId attachment = 0;
        if (!file_.AddStorage(storage, StorageName("__attach_version1.0_#", i), attachment)) return FileFailed();
        if (M::Failed(hr = WriteAttachment(*attach, attachment, depth))) return hr;
    }
    count = static_cast<uint32_t>(rows.size());
    return M::S_OK;
}

// All properties are added first; the attach method and the kind of data are then read from the
// same tags and values.
HRESULT MessageFileWriter::WriteAttachment(M::Attach& attach, EntryId storage, int depth) {
    std::vector<uint32_t> tags;
    std::vector<M::PropValue> values;
    HRESULT hr = ReadProps(attach, "attachment", tags, values);
    if (M::Failed(hr)) return hr;
    PropertyStream props(ObjectKind::Attachment);
    if (M::Failed(hr = AddValues(attach, &attach, tags, values, storage, props))) return hr;

    int64_t method = 0;
    bool hasBinary = false, hasObject = false;
    for (size_t i = 0; i < tags.size(); ++i) {
        // Compared as the full tag, type included, so a method stored under another type leaves
        // method at 0.
        if (tags[i] == M::PR_ATTACH_METHOD && !values[i].IsError()) method = values[i].i;
        // Binary data counts only as PT_BINARY; the object form only as the exact
        // PR_ATTACH_DATA_OBJ tag.
        hasBinary |= M::PROP_ID(tags[i]) == M::PROP_ID(M::PR_ATTACH_DATA_BIN) && M::PROP_TYPE(tags[i]) == M::PT_BINARY;
        hasObject |= tags[i] == M::PR_ATTACH_DATA_OBJ;
    }
    // An embedded message gets a sub-storage named after PR_ATTACH_DATA_OBJ, carrying the message
    // class id, and is written at depth + 1; its entry records 0xFFFFFFFF as its size.
    if (method == M::ATTACH_EMBEDDED_MSG) {
        std::shared_ptr<M::Unknown> object;
        hr = attach.OpenProperty(M::PR_ATTACH_DATA_OBJ, M::IID_IMessage, 0, object);
        auto embedded = std::dynamic_pointer_cast<M::Message>(object);
        // An object that opens but is not a message is reported as MAPI_E_CORRUPT_DATA.
        if (M::Failed(hr) || !embedded)
            return Fail(M::Failed(hr) ? hr : M::MAPI_E_CORRUPT_DATA, "cannot open the embedded message");
        EntryId sub = 0;
        if (!file_.AddStorage(storage, ValueStreamName(M::PR_ATTACH_DATA_OBJ), sub, kMessageClsid)) return FileFailed();
        if (M::Failed(hr = WriteMessage(*embedded, sub, ObjectKind::EmbeddedMessage, depth + 1))) return hr;
        props.AddStreamEntry(M::PR_ATTACH_DATA_OBJ, 0xFFFFFFFF);
    } else if (hasObject && !hasBinary) {
        // The data of an OLE attachment is kept as attachment bytes: the
        // object's own storage layout is not rebuilt here.
        if (M::Failed(hr = AddStreamValue(attach, M::PR_ATTACH_DATA_OBJ, M::PR_ATTACH_DATA_BIN, storage, props)))
            return hr;
    }
    return props.Write(file_, storage) ? M::S_OK : FileFailed();
}

// Maps store ids of named properties to the file's ids with one GetNamesFromIDs call. A failed
// call, a name the store does not find, or a full name map leaves the id out of the result, and
// AddValues then drops that property.
std::map<uint32_t, uint32_t> MessageFileWriter::MapNamedIds(M::MapiProp& namer, const std::vector<uint32_t>& tags) {
    std::vector<uint32_t> named;
    for (uint32_t tag : tags)
        if (M::PROP_ID(tag) >= kFirstNamedId) named.push_back(tag);
    std::map<uint32_t, uint32_t> ids;
    if (named.empty()) return ids;
    std::vector<M::NamedProperty> names;
    std::vector<bool> found;
    if (M::Failed(namer.GetNamesFromIDs(named, names, found))) return ids;
    // Bounded by all three sizes, so a short answer from the store maps only the names it
    // returned.
    for (size_t i = 0; i < named.size() && i < names.size() && i < found.size(); ++i) {
        if (!found[i]) continue;
        if (auto id = names_.IdFor(names[i])) ids[M::PROP_ID(named[i])] = *id;
    }
    return ids;
}

HRESULT MessageFileWriter::AddValues(M::MapiProp& namer, M::MapiProp* source, const std::vector<uint32_t>& tags,
                                     const std::vector<M::PropValue>& values, EntryId storage, PropertyStream& props) {
    const std::map<uint32_t, uint32_t> namedIds = MapNamedIds(namer, tags);
    for (size_t i = 0; i < values.size() && i < tags.size(); ++i) {
        const uint32_t id = M::PROP_ID(tags[i]);
        if (id == M::PROP_ID(M::PR_INSTANCE_KEY)) continue;  // a table's row key, not a property of the item
        uint32_t fileId = id;
        // E.g. a store id 0x8123 whose name gets index 5 in the map is written as 0x8005; the type
        // is taken from the value below.
        if (id >= kFirstNamedId) {
            auto it = namedIds.find(id);
            if (it == namedIds.end()) continue;
            fileId = it->second;
        }
        const M::PropValue& v = values[i];
        if (v.IsError()) {
            // Too large for GetProps: read it as a stream.
            if (v.Error() == M::MAPI_E_NOT_ENOUGH_MEMORY && source && IsBytesType(M::PROP_TYPE(tags[i]))) {
                HRESULT hr =
                    AddStreamValue(*source, tags[i], M::PROP_TAG(M::PROP_TYPE(tags[i]), fileId), storage, props);
                if (M::Failed(hr)) return hr;
                continue;
            }
            // A value the store has but cannot read (a damaged block) would
            // be missing from the dump without a word: refuse the dump.
            if (v.Error() != M::MAPI_E_NOT_FOUND && v.Error() != M::MAPI_E_NOT_ENOUGH_MEMORY)
                return Fail(v.Error(), "cannot read property " + Hex(tags[i]));
            // Reached for MAPI_E_NOT_FOUND, and for a too-large value that has no source object to
            // stream from: both are skipped.
            continue;
        }
        M::PropValue renamed = v;
        // The tag is rebuilt from the value's type and the file id; Add may still turn text types
        // into PT_UNICODE.
        renamed.tag = M::PROP_TAG(v.Type(), fileId);
        if (!props.Add(file_, storage, renamed)) return FileFailed();
    }
    return M::S_OK;
}

// Text is read whole and handed to props.Add like any string value. Any other type is copied by a
// ChunkReader that feeds store reads straight into file_.AddStream; the reader holds `stream`,
// `size` and `readFailure` by reference, so it is only valid during that call.
HRESULT MessageFileWriter::AddStreamValue(M::MapiProp& source, uint32_t tag, uint32_t fileTag, EntryId storage,
                                          PropertyStream& props) {
    std::shared_ptr<M::Stream> stream;
    HRESULT hr = M::OpenPropertyStream(source, tag, stream);
    if (M::Failed(hr)) return Fail(hr, "cannot open property " + Hex(tag) + " as a stream");
    const uint32_t type = M::PROP_TYPE(fileTag);
    if (type == M::PT_UNICODE || type == M::PT_STRING8) {
        // Text is converted as a whole; bodies are far smaller than attachments.
        std::string text;
        if (M::Failed(hr = M::ReadAll(*stream, text))) return Fail(hr, "cannot read property " + Hex(tag));
        return props.Add(file_, storage, M::PropValue::String(fileTag, std::move(text))) ? M::S_OK : FileFailed();
    }
    uint64_t size = 0;
    HRESULT readFailure = M::S_OK;
    ChunkReader reader = [&](char* buffer, size_t capacity, size_t& got, std::string& readError) {
        uint32_t n = 0;
        // Each read asks for at most kReadChunk bytes; n of 0 tells AddStream the data has ended.
        HRESULT r = stream->Read(buffer, static_cast<uint32_t>(std::min<size_t>(capacity, kReadChunk)), n);
        if (M::Failed(r)) {
            readFailure = r;
            readError = "the store answered " + Hex(static_cast<uint32_t>(r));
            return false;
        }
        got = n;
        size += n;
        return true;
    };
    if (!file_.AddStream(storage, ValueStreamName(fileTag), reader)) {
        // A failed store read returns the store's own HRESULT, not MAPI_E_CALL_FAILED.
        if (M::Failed(readFailure)) return Fail(readFailure, file_.Error());
        return FileFailed();
    }
    // The entry's size is the total byte count the reader passed on, narrowed to 32 bits.
    props.AddStreamEntry(fileTag, static_cast<uint32_t>(size));
    return M::S_OK;
}

}  // namespace

// `error` is emptied on success and gets the first recorded failure otherwise.
HRESULT SaveMessageFile(M::Message& message, const std::string& path, std::string* error) {
    MessageFileWriter writer;
    HRESULT hr = writer.Save(message, path);
    if (error) *error = M::Failed(hr) ? writer.error : std::string();
    return hr;
}

}  // namespace Talvex::Platform::Msg
