// The MAPI-shaped interfaces of the store layer. Objects are shared
// (std::shared_ptr); every call answers an HRESULT and fills its out-values,
// as the MAPI calls of the same name do. Text is UTF-8 throughout; PT_UNICODE
// and PT_STRING8 values and streams both carry UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/hresult.h"
#include "platform/mapi/prop_value.h"
#include "platform/mapi/restriction.h"
#include "platform/mapi/tags.h"

namespace Talvex::Platform::Mapi {

using EntryId = std::string;  // opaque bytes
using Row = std::vector<PropValue>;
using RowSet = std::vector<Row>;

class Unknown {
public:
    virtual ~Unknown() = default;
    // MAPI_STORE, MAPI_FOLDER, MAPI_MESSAGE, MAPI_ATTACH, MAPI_MAILUSER, or 0
    // for tables and streams.
    virtual uint32_t ObjectType() const = 0;
};

// IStream: a byte stream over one property value.
class Stream : public Unknown {
public:
    uint32_t ObjectType() const override { return 0; }
    // Reads up to `count` bytes at the current position; `read` gets the count
    // (0 at the end).
    virtual HRESULT Read(void* buffer, uint32_t count, uint32_t& read) = 0;
    virtual HRESULT Seek(int64_t offset, int origin, uint64_t& newPosition) = 0;  // origin: 0 set, 1 cur, 2 end
    virtual HRESULT Stat(uint64_t& size) = 0;
};
constexpr int STREAM_SEEK_SET = 0;
constexpr int STREAM_SEEK_CUR = 1;
constexpr int STREAM_SEEK_END = 2;

// Reads a whole stream.
HRESULT ReadAll(Stream& stream, std::string& out);

constexpr uint32_t BOOKMARK_BEGINNING = 0;
constexpr uint32_t BOOKMARK_CURRENT = 1;
constexpr uint32_t BOOKMARK_END = 2;

// IMAPITable.
class Table : public Unknown {
public:
    uint32_t ObjectType() const override { return 0; }
    virtual HRESULT SetColumns(const std::vector<uint32_t>& tags, uint32_t flags) = 0;
    virtual HRESULT QueryColumns(uint32_t flags, std::vector<uint32_t>& tags) = 0;
    // A null restriction removes the current one. Moves to the beginning.
    virtual HRESULT Restrict(const Restriction* restriction, uint32_t flags) = 0;
    // Empty `sorts` means unsorted (table order). Moves to the beginning.
    virtual HRESULT SortTable(const std::vector<SortOrder>& sorts, uint32_t flags) = 0;
    virtual HRESULT GetRowCount(uint32_t flags, uint32_t& count) = 0;
    virtual HRESULT SeekRow(uint32_t bookmark, int32_t rowCount, int32_t* rowsSought) = 0;
    // Up to `rowCount` rows from the current position, which advances (unless
    // TBL_NOADVANCE). Fewer rows than asked may come back; none at the end.
    virtual HRESULT QueryRows(int32_t rowCount, uint32_t flags, RowSet& rows) = 0;
};

// HrQueryAllRows: optional columns, restriction and sort, then every row.
HRESULT QueryAllRows(Table& table, const std::vector<uint32_t>* columns, const Restriction* restriction,
                     const std::vector<SortOrder>* sorts, RowSet& rows);

struct NamedProperty {
    Guid guid;
    uint32_t kind = MNID_ID;  // MNID_ID or MNID_STRING
    uint32_t lid = 0;
    std::string name;  // UTF-8
    bool operator<(const NamedProperty& o) const;
    bool operator==(const NamedProperty& o) const = default;
};

// IMAPIProp.
class MapiProp : public Unknown {
public:
    // One value per tag, in order; a property that cannot be given comes back
    // as a PT_ERROR value in its slot and the call answers
    // MAPI_W_ERRORS_RETURNED. An empty tag list asks for every property.
    virtual HRESULT GetProps(const std::vector<uint32_t>& tags, uint32_t flags, std::vector<PropValue>& values) = 0;
    // Every property the object has, a stored one that cannot be read (a
    // damaged block) included, with its type: GetProps and OpenProperty
    // answer its error (MAPI_E_CORRUPT_DATA).
    virtual HRESULT GetPropList(uint32_t flags, std::vector<uint32_t>& tags) = 0;
    // IID_IStream for any string, binary or object property (large ones
    // included); IID_IMessage for PR_ATTACH_DATA_OBJ of an embedded-message
    // attachment. PT_STRING8 and PT_BINARY ask for the same bytes; text comes
    // as UTF-8. A large value of a PST is read from the file as the stream is
    // read, so memory does not follow its size; a damaged block fails the Read
    // that reaches it. Stat of such text decodes it once to learn its size.
    virtual HRESULT OpenProperty(uint32_t tag, const Guid& iid, uint32_t flags, std::shared_ptr<Unknown>& out) = 0;
    // Tags (type PT_UNSPECIFIED) for the names. A name the store does not
    // know gets an id only with MAPI_CREATE (kept in memory for a read-only
    // PST, for the life of the store object); otherwise its slot is
    // PROP_TAG(PT_ERROR, 0) and the call answers MAPI_W_ERRORS_RETURNED.
    virtual HRESULT GetIDsFromNames(const std::vector<NamedProperty>& names, uint32_t flags,
                                    std::vector<uint32_t>& tags) = 0;
    virtual HRESULT GetNamesFromIDs(const std::vector<uint32_t>& tags, std::vector<NamedProperty>& names,
                                    std::vector<bool>& found) = 0;
};

// Convenience: the stream of a property (OpenProperty with IID_IStream).
HRESULT OpenPropertyStream(MapiProp& obj, uint32_t tag, std::shared_ptr<Stream>& out);
// HrGetOneProp.
HRESULT GetOneProp(MapiProp& obj, uint32_t tag, PropValue& out);

class Folder;
class Message;

class Container : public MapiProp {
public:
    // Folder or message below this container's store, by entry ID.
    virtual HRESULT OpenEntry(const EntryId& entryId, uint32_t flags, uint32_t& objType,
                              std::shared_ptr<Unknown>& out) = 0;
};

// IMAPIFolder.
class Folder : public Container {
public:
    uint32_t ObjectType() const override { return MAPI_FOLDER; }
    virtual HRESULT GetHierarchyTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
    // MAPI_ASSOCIATED gives the folder-associated (hidden) messages.
    virtual HRESULT GetContentsTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
};

class Attach;

// IMessage.
class Message : public MapiProp {
public:
    uint32_t ObjectType() const override { return MAPI_MESSAGE; }
    virtual HRESULT GetRecipientTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
    // Rows carry PR_ATTACH_NUM, the number OpenAttach takes.
    virtual HRESULT GetAttachmentTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
    virtual HRESULT OpenAttach(uint32_t attachNum, uint32_t flags, std::shared_ptr<Attach>& out) = 0;
};

// IAttach.
class Attach : public MapiProp {
public:
    uint32_t ObjectType() const override { return MAPI_ATTACH; }
};

// IMailUser of a one-off address: PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W,
// PR_ADDRTYPE_W, PR_ENTRYID, PR_SEARCH_KEY, PR_OBJECT_TYPE.
class MailUser : public MapiProp {
public:
    uint32_t ObjectType() const override { return MAPI_MAILUSER; }
};

// IMsgStore.
class MsgStore : public Container {
public:
    uint32_t ObjectType() const override { return MAPI_STORE; }
    // The folder receiving `messageClass` (the best prefix match; "" is the
    // default class). `explicitClass` gets the class that matched.
    virtual HRESULT GetReceiveFolder(const std::string& messageClass, uint32_t flags, EntryId& entryId,
                                     std::string& explicitClass) = 0;
    // An empty entry ID opens the root folder of the store.
    virtual HRESULT CompareEntryIDs(const EntryId& a, const EntryId& b, uint32_t flags, bool& same) = 0;
};

// IMAPISession.
class Session : public Unknown {
public:
    uint32_t ObjectType() const override { return 0; }
    // Columns: PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEFAULT_STORE, PR_RECORD_KEY,
    // PR_MDB_PROVIDER, PR_OBJECT_TYPE, PR_INSTANCE_KEY.
    virtual HRESULT GetMsgStoresTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
    virtual HRESULT OpenMsgStore(const EntryId& storeEntryId, uint32_t flags, std::shared_ptr<MsgStore>& out) = 0;
    // Store objects (by PST entry ID, in any store of the profile) and one-off
    // addresses (as MailUser).
    virtual HRESULT OpenEntry(const EntryId& entryId, uint32_t flags, uint32_t& objType,
                              std::shared_ptr<Unknown>& out) = 0;
    virtual HRESULT CompareEntryIDs(const EntryId& a, const EntryId& b, uint32_t flags, bool& same) = 0;
    virtual HRESULT Logoff(uint32_t flags) = 0;
};

// IMsgServiceAdmin.
class MsgServiceAdmin : public Unknown {
public:
    uint32_t ObjectType() const override { return 0; }
    virtual HRESULT CreateMsgService(const std::string& service, const std::string& displayName, uint32_t uiParam,
                                     uint32_t flags) = 0;
    // Columns: PR_SERVICE_UID, PR_DISPLAY_NAME_W, PR_SERVICE_NAME_W.
    virtual HRESULT GetMsgServiceTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
    virtual HRESULT ConfigureMsgService(const std::string& serviceUid, uint32_t uiParam, uint32_t flags,
                                        const std::vector<PropValue>& props) = 0;
    virtual HRESULT DeleteMsgService(const std::string& serviceUid) = 0;
};

// IProfAdmin.
class ProfAdmin : public Unknown {
public:
    uint32_t ObjectType() const override { return 0; }
    // Columns: PR_DISPLAY_NAME_A / _W, PR_DEFAULT_PROFILE.
    virtual HRESULT GetProfileTable(uint32_t flags, std::shared_ptr<Table>& out) = 0;
    virtual HRESULT CreateProfile(const std::string& name, const std::string& password, uint32_t uiParam,
                                  uint32_t flags) = 0;
    virtual HRESULT DeleteProfile(const std::string& name, uint32_t flags) = 0;
    virtual HRESULT AdminServices(const std::string& name, const std::string& password, uint32_t uiParam,
                                  uint32_t flags, std::shared_ptr<MsgServiceAdmin>& out) = 0;
};

}  // namespace Talvex::Platform::Mapi
