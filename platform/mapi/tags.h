// Property types, property tags, flags and GUIDs with their MAPI values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Talvex::Platform::Mapi {

// A tag packs the 16-bit property ID above the 16-bit type, so both must fit in 16 bits for
// PROP_ID and PROP_TYPE to give them back. Example: PROP_TAG(PT_UNICODE, 0x0037) = 0x0037001F,
// which is PR_SUBJECT_W; PROP_TYPE of it is 0x001F and PROP_ID is 0x0037.
constexpr uint32_t PROP_TAG(uint32_t type, uint32_t id) { return (id << 16) | type; }
constexpr uint32_t PROP_TYPE(uint32_t tag) { return tag & 0xFFFF; }
constexpr uint32_t PROP_ID(uint32_t tag) { return tag >> 16; }
// Keeps the ID and replaces the type, which moves between the _W and _A forms of a text property:
// CHANGE_PROP_TYPE(PR_BODY_W, PT_STRING8) gives 0x1000001E, PR_BODY_A. The new type must have no
// bits above the low 16.
constexpr uint32_t CHANGE_PROP_TYPE(uint32_t tag, uint32_t type) { return (tag & 0xFFFF0000u) | type; }

// Property types.
constexpr uint32_t PT_UNSPECIFIED = 0x0000;
constexpr uint32_t PT_NULL = 0x0001;
constexpr uint32_t PT_SHORT = 0x0002;
constexpr uint32_t PT_LONG = 0x0003;
constexpr uint32_t PT_FLOAT = 0x0004;
constexpr uint32_t PT_DOUBLE = 0x0005;
constexpr uint32_t PT_CURRENCY = 0x0006;
constexpr uint32_t PT_APPTIME = 0x0007;
// In MAPI a value of this type carries an SCODE in place of the property's value, as GetProps
// returns for a property it could not supply.
constexpr uint32_t PT_ERROR = 0x000A;
constexpr uint32_t PT_BOOLEAN = 0x000B;
constexpr uint32_t PT_OBJECT = 0x000D;
constexpr uint32_t PT_I8 = 0x0014;
// PT_STRING8 is 8-bit text and PT_UNICODE UTF-16 text; the text tags below come in pairs with one
// ID, the _A tag ending in 0x1E and the _W tag in 0x1F.
constexpr uint32_t PT_STRING8 = 0x001E;
constexpr uint32_t PT_UNICODE = 0x001F;
constexpr uint32_t PT_SYSTIME = 0x0040;
constexpr uint32_t PT_CLSID = 0x0048;
constexpr uint32_t PT_BINARY = 0x0102;
// A multi-valued type is the single type with this bit added: PT_MV_BINARY is 0x1000 | 0x0102 =
// 0x1102, the type of PR_ADDITIONAL_REN_ENTRYIDS; masking MV_FLAG off gives back the element type.
constexpr uint32_t MV_FLAG = 0x1000;
constexpr uint32_t PT_MV_LONG = MV_FLAG | PT_LONG;
constexpr uint32_t PT_MV_STRING8 = MV_FLAG | PT_STRING8;
constexpr uint32_t PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr uint32_t PT_MV_BINARY = MV_FLAG | PT_BINARY;
constexpr uint32_t PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;

// Properties (the tags the store-access code reads, and those this layer computes).
constexpr uint32_t PR_IMPORTANCE = 0x00170003;
// Each value is PROP_TAG(type, ID) written out, so PR_MESSAGE_CLASS_W and PR_MESSAGE_CLASS_A share
// ID 0x001A and differ only in the low word.
constexpr uint32_t PR_MESSAGE_CLASS_W = 0x001A001F;
constexpr uint32_t PR_MESSAGE_CLASS_A = 0x001A001E;
constexpr uint32_t PR_SUBJECT_W = 0x0037001F;
constexpr uint32_t PR_CLIENT_SUBMIT_TIME = 0x00390040;
constexpr uint32_t PR_SENT_REPRESENTING_ENTRYID = 0x00410102;
constexpr uint32_t PR_PROVIDER_SUBMIT_TIME = 0x00480040;
constexpr uint32_t PR_ORIGINAL_SUBJECT_W = 0x0049001F;
constexpr uint32_t PR_ORIGINAL_SUBMIT_TIME = 0x004E0040;
constexpr uint32_t PR_REPORT_TIME = 0x00320040;
constexpr uint32_t PR_SENT_REPRESENTING_NAME_W = 0x0042001F;
constexpr uint32_t PR_REPLY_RECIPIENT_ENTRIES = 0x004F0102;
constexpr uint32_t PR_REPLY_RECIPIENT_NAMES_W = 0x0050001F;
constexpr uint32_t PR_SENT_REPRESENTING_ADDRTYPE_W = 0x0064001F;
constexpr uint32_t PR_SENT_REPRESENTING_EMAIL_ADDRESS_W = 0x0065001F;
constexpr uint32_t PR_TRANSPORT_MESSAGE_HEADERS_A = 0x007D001E;
constexpr uint32_t PR_TRANSPORT_MESSAGE_HEADERS_W = 0x007D001F;
constexpr uint32_t PR_SENDER_ENTRYID = 0x0C190102;
constexpr uint32_t PR_SENDER_NAME_W = 0x0C1A001F;
constexpr uint32_t PR_SENDER_ADDRTYPE_W = 0x0C1E001F;
constexpr uint32_t PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;
constexpr uint32_t PR_RECIPIENT_TYPE = 0x0C150003;
constexpr uint32_t PR_NDR_REASON_CODE = 0x0C040003;
constexpr uint32_t PR_NDR_DIAG_CODE = 0x0C050003;
constexpr uint32_t PR_SUPPLEMENTARY_INFO_W = 0x0C1B001F;
constexpr uint32_t PR_NDR_STATUS_CODE = 0x0C200003;
constexpr uint32_t PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
// PT_LONG, so the size computed for a message when the property is absent is held as a 32-bit
// value.
constexpr uint32_t PR_MESSAGE_SIZE = 0x0E080003;
constexpr uint32_t PR_PARENT_ENTRYID = 0x0E090102;
constexpr uint32_t PR_ATTACH_SIZE = 0x0E200003;
constexpr uint32_t PR_ATTACH_NUM = 0x0E210003;
constexpr uint32_t PR_RTF_IN_SYNC = 0x0E1F000B;
constexpr uint32_t PR_STORE_ENTRYID = 0x0FFB0102;
constexpr uint32_t PR_STORE_RECORD_KEY = 0x0FFA0102;
constexpr uint32_t PR_RECORD_KEY = 0x0FF90102;
constexpr uint32_t PR_MAPPING_SIGNATURE = 0x0FF80102;
constexpr uint32_t PR_OBJECT_TYPE = 0x0FFE0003;
constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
constexpr uint32_t PR_BODY_W = 0x1000001F;
constexpr uint32_t PR_BODY_A = 0x1000001E;
constexpr uint32_t PR_REPORT_TEXT_W = 0x1001001F;
constexpr uint32_t PR_RTF_COMPRESSED = 0x10090102;
constexpr uint32_t PR_HTML = 0x10130102;
constexpr uint32_t PR_INTERNET_MESSAGE_ID_A = 0x1035001E;
constexpr uint32_t PR_LAST_VERB_EXECUTED = 0x10810003;
constexpr uint32_t PR_FLAG_STATUS = 0x10900003;
constexpr uint32_t PR_ROWID = 0x30000003;
constexpr uint32_t PR_DISPLAY_NAME_W = 0x3001001F;
constexpr uint32_t PR_DISPLAY_NAME_A = 0x3001001E;
constexpr uint32_t PR_ADDRTYPE_W = 0x3002001F;
constexpr uint32_t PR_EMAIL_ADDRESS_W = 0x3003001F;
constexpr uint32_t PR_CREATION_TIME = 0x30070040;
constexpr uint32_t PR_LAST_MODIFICATION_TIME = 0x30080040;
constexpr uint32_t PR_SEARCH_KEY = 0x300B0102;
constexpr uint32_t PR_DEFAULT_STORE = 0x3400000B;
// A bit mask built from the STORE_* values below; test a capability with &, for example mask &
// STORE_UNICODE_OK.
constexpr uint32_t PR_STORE_SUPPORT_MASK = 0x340D0003;
constexpr uint32_t PR_MDB_PROVIDER = 0x34140102;
constexpr uint32_t PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
constexpr uint32_t PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
constexpr uint32_t PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
constexpr uint32_t PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
constexpr uint32_t PR_VALID_FOLDER_MASK = 0x35DF0003;
constexpr uint32_t PR_FINDER_ENTRYID = 0x35E70102;
constexpr uint32_t PR_CONTENT_COUNT = 0x36020003;
constexpr uint32_t PR_CONTENT_UNREAD = 0x36030003;
constexpr uint32_t PR_FOLDER_TYPE = 0x36010003;
constexpr uint32_t PR_SUBFOLDERS = 0x360A000B;
constexpr uint32_t PR_CONTAINER_CLASS_W = 0x3613001F;
constexpr uint32_t PR_IPM_APPOINTMENT_ENTRYID = 0x36D00102;
constexpr uint32_t PR_IPM_CONTACT_ENTRYID = 0x36D10102;
constexpr uint32_t PR_IPM_JOURNAL_ENTRYID = 0x36D20102;
constexpr uint32_t PR_IPM_NOTE_ENTRYID = 0x36D30102;
constexpr uint32_t PR_IPM_TASK_ENTRYID = 0x36D40102;
constexpr uint32_t PR_IPM_DRAFTS_ENTRYID = 0x36D70102;
// Multi-valued binary (0x1102): a list of entry IDs, each its own element, not one blob.
constexpr uint32_t PR_ADDITIONAL_REN_ENTRYIDS = 0x36D81102;
// PR_ATTACH_DATA_BIN and PR_ATTACH_DATA_OBJ share ID 0x3701; the PT_OBJECT form is not read as a
// value but opened with OpenProperty, for example as IID_IMessage for an attached message.
constexpr uint32_t PR_ATTACH_DATA_BIN = 0x37010102;
constexpr uint32_t PR_ATTACH_DATA_OBJ = 0x3701000D;
constexpr uint32_t PR_ATTACH_TAG = 0x37020102;
constexpr uint32_t PR_ATTACH_EXTENSION_A = 0x3703001E;
constexpr uint32_t PR_ATTACH_FILENAME_A = 0x3704001E;
constexpr uint32_t PR_ATTACH_FILENAME_W = 0x3704001F;
constexpr uint32_t PR_ATTACH_METHOD = 0x37050003;
constexpr uint32_t PR_ATTACH_LONG_FILENAME_A = 0x3707001E;
constexpr uint32_t PR_ATTACH_LONG_FILENAME_W = 0x3707001F;
constexpr uint32_t PR_RENDERING_POSITION = 0x370B0003;
constexpr uint32_t PR_ATTACH_MIME_TAG_A = 0x370E001E;
constexpr uint32_t PR_ATTACH_MIME_TAG_W = 0x370E001F;
constexpr uint32_t PR_ATTACH_CONTENT_ID_A = 0x3712001E;
constexpr uint32_t PR_ATTACH_CONTENT_LOCATION_A = 0x3713001E;
constexpr uint32_t PR_ATTACH_FLAGS = 0x37140003;
constexpr uint32_t PR_ATTACH_DISPOSITION_A = 0x3716001E;
constexpr uint32_t PR_DISPLAY_TYPE = 0x39000003;
constexpr uint32_t PR_BIRTHDAY = 0x3A420040;
constexpr uint32_t PR_PROFILE_NAME_W = 0x3D12001F;
constexpr uint32_t PR_DEFAULT_PROFILE = 0x3D04000B;
constexpr uint32_t PR_SERVICE_NAME_W = 0x3D09001F;
constexpr uint32_t PR_SERVICE_UID = 0x3D0C0102;
constexpr uint32_t PR_INTERNET_CPID = 0x3FDE0003;
constexpr uint32_t PR_MESSAGE_CODEPAGE = 0x3FFD0003;
constexpr uint32_t PR_INSTANCE_KEY = 0x0FF60102;
constexpr uint32_t PR_FOLDER_FLAGS = 0x66A80003;  // PST provider: 0x4 normal folder
constexpr uint32_t PR_PST_PATH = 0x6700001E;
constexpr uint32_t PR_PST_PATH_W = 0x6700001F;
constexpr uint32_t PR_URL_NAME_W = 0x6707001F;
constexpr uint32_t PR_SENDER_SMTP_ADDRESS_W = 0x5D01001F;
constexpr uint32_t PR_SENT_REPRESENTING_SMTP_ADDRESS_W = 0x5D02001F;
// On the store object of an Exchange cache file (OST): the entry ID of the
// mailbox's root folder, in place of the PR_IPM_*_ENTRYID properties.
constexpr uint32_t PR_OST_ROOT_FOLDER_ENTRYID = 0x7C070102;
constexpr uint32_t PR_ATTACHMENT_HIDDEN = 0x7FFE000B;

// Object types (PR_OBJECT_TYPE and OpenEntry).
constexpr uint32_t MAPI_STORE = 1;
// Values of PR_OBJECT_TYPE and of the type OpenEntry reports; they are plain numbers, not bits, so
// compare them with == rather than &.
constexpr uint32_t MAPI_ADDRBOOK = 2;
constexpr uint32_t MAPI_FOLDER = 3;
constexpr uint32_t MAPI_ABCONT = 4;
constexpr uint32_t MAPI_MESSAGE = 5;
constexpr uint32_t MAPI_MAILUSER = 6;
constexpr uint32_t MAPI_ATTACH = 7;
constexpr uint32_t MAPI_DISTLIST = 8;

// Flags.
constexpr uint32_t MAPI_UNICODE = 0x80000000;
// These flags belong to different calls and reuse values: MAPI_CREATE and MAPI_NEW_SESSION are
// both 2, MAPI_MODIFY and MAPI_LOGON_UI both 1, so a value has meaning only beside the call it is
// passed to.
constexpr uint32_t MAPI_CREATE = 0x00000002;
constexpr uint32_t MAPI_MODIFY = 0x00000001;
constexpr uint32_t MAPI_DEFERRED_ERRORS = 0x00000008;
constexpr uint32_t MAPI_BEST_ACCESS = 0x00000010;
constexpr uint32_t MAPI_NO_MAIL = 0x00008000;
constexpr uint32_t MAPI_NEW_SESSION = 0x00000002;
constexpr uint32_t MAPI_EXTENDED = 0x00000020;
constexpr uint32_t MAPI_EXPLICIT_PROFILE = 0x00000010;
constexpr uint32_t MAPI_LOGON_UI = 0x00000001;
constexpr uint32_t MAPI_ASSOCIATED = 0x00000040;
constexpr uint32_t SERVICE_UI_ALWAYS = 0x00000002;
constexpr uint32_t SERVICE_UI_ALLOWED = 0x00000010;
// Flags for opening a message store; each is a separate bit, so several may be ORed together.
constexpr uint32_t MDB_NO_DIALOG = 0x00000001;
constexpr uint32_t MDB_WRITE = 0x00000004;
constexpr uint32_t MDB_TEMPORARY = 0x00000020;
constexpr uint32_t MDB_NO_MAIL = 0x00000080;
constexpr uint32_t MDB_ONLINE = 0x00000100;
constexpr uint32_t TBL_BATCH = 0x00000002;
// TBL_ASYNC and TBL_NOADVANCE share the value 1 but are passed to different table calls.
constexpr uint32_t TBL_ASYNC = 0x00000001;
constexpr uint32_t TBL_NOADVANCE = 0x00000001;
// Bits of PR_STORE_SUPPORT_MASK; a store's mask is these ORed, for example STORE_ENTRYID_UNIQUE |
// STORE_UNICODE_OK = 0x00040001.
constexpr uint32_t STORE_UNICODE_OK = 0x00040000;
constexpr uint32_t STORE_ENTRYID_UNIQUE = 0x00000001;
constexpr uint32_t STORE_READONLY = 0x00000002;
constexpr uint32_t STORE_SEARCH_OK = 0x00000004;
constexpr uint32_t STORE_MODIFY_OK = 0x00000008;
constexpr uint32_t STORE_CREATE_OK = 0x00000010;
constexpr uint32_t STORE_ATTACH_OK = 0x00000020;
constexpr uint32_t STORE_RESTRICTION_OK = 0x00001000;
constexpr uint32_t STORE_SORT_OK = 0x00002000;
constexpr uint32_t STORE_HTML_OK = 0x00010000;
constexpr uint32_t STORE_RTF_OK = 0x00000800;
// Values of PR_FOLDER_TYPE, which are not the PR_FOLDER_FLAGS bits for the same kinds of folder.
constexpr uint32_t FOLDER_GENERIC = 1;
constexpr uint32_t FOLDER_SEARCH = 2;
// Values of PR_ATTACH_METHOD: by value the bytes are in PR_ATTACH_DATA_BIN, while an embedded
// message is opened through PR_ATTACH_DATA_OBJ.
constexpr uint32_t ATTACH_BY_VALUE = 1;
constexpr uint32_t ATTACH_EMBEDDED_MSG = 5;
// Values of PR_RECIPIENT_TYPE.
constexpr uint32_t MAPI_TO = 1;
constexpr uint32_t MAPI_CC = 2;
constexpr uint32_t MAPI_BCC = 3;
// Kinds of name for a named property: a numeric ID or a string, each within a property set GUID
// such as PS_PUBLIC_STRINGS.
constexpr uint32_t MNID_ID = 0;
constexpr uint32_t MNID_STRING = 1;
constexpr uint32_t MAPI_NATIVE_BODY = 0x00010000;
constexpr uint32_t MAPI_NATIVE_BODY_TYPE_RTF = 1;
constexpr uint32_t MAPI_NATIVE_BODY_TYPE_HTML = 2;
constexpr uint32_t MAPI_NATIVE_BODY_TYPE_PLAINTEXT = 4;
constexpr uint32_t STORE_UNCOMPRESSED_RTF = 0x00008000;

// GUIDs as their 16 bytes in memory order.
struct Guid {
    // Zero-initialised, so a default Guid equals the result of Parse on text that is not a GUID,
    // and == cannot tell the two apart.
    std::array<uint8_t, 16> bytes{};
    bool operator==(const Guid&) const = default;
    // Compares the bytes in memory order with std::array's lexicographic compare, not the text
    // form; the order is stable, which lets Guid serve as a key of an ordered map or set.
    bool operator<(const Guid& o) const { return bytes < o.bytes; }
    // From "{00020329-0000-0000-C000-000000000046}" (braces optional); all
    // zero for text that is not a GUID.
    static Guid Parse(const std::string& text);
    std::string ToString() const;
};

extern const Guid PS_MAPI;             // {00020328-0000-0000-C000-000000000046}
extern const Guid PS_PUBLIC_STRINGS;   // {00020329-0000-0000-C000-000000000046}
extern const Guid PSETID_Appointment;  // {00062002-0000-0000-C000-000000000046}
extern const Guid PSETID_Task;         // {00062003-0000-0000-C000-000000000046}
extern const Guid PSETID_Address;      // {00062004-0000-0000-C000-000000000046}
extern const Guid PSETID_Common;       // {00062008-0000-0000-C000-000000000046}
extern const Guid PSETID_Meeting;      // {6ED8DA90-450B-101B-98DA-00AA003F1305}
// The interface OpenPropertyStream asks OpenProperty for.
extern const Guid IID_IStream;         // {0000000C-0000-0000-C000-000000000046}
extern const Guid IID_IMessage;        // {00020307-0000-0000-C000-000000000046}
extern const Guid IID_IMAPITable;      // {00020301-0000-0000-C000-000000000046}

}  // namespace Talvex::Platform::Mapi
