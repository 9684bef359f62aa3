/*
 * Fills MessageData with the properties of Outlook item kinds: categories, follow-up flags, RTF
 * bodies, contact fields, e-mail slots and pictures, distribution lists and tasks. Named
 * properties are registered in the store through Named, which combines the id the store assigns
 * with the requested type. Every helper that sets a named property therefore needs the store the
 * message belongs to. RTF is built as text and compressed by SetRtfBody, and distribution lists
 * combine Address helpers with WrappedEntryId to form their member entry IDs.
 */
#include "tools/pstgen/item_kinds.h"

#include "platform/mapi/entry_ids.h"
#include "platform/rtf/compressed_rtf.h"
#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;

uint32_t Named(MemoryStore& store, const Guid& guid, uint32_t lid, uint32_t type) {
    // PROP_TAG puts the store's id above the type; for example, an id of 0x8003 with PT_UNICODE
    // gives 0x8003001F.
    return PROP_TAG(type, store.AddNamedProperty({guid, MNID_ID, lid, ""}));
}

namespace {

// RTF text: specials escaped, line breaks as \par, everything else non-ASCII as \uN?.
std::string RtfEscape(const std::string& utf8) {
    std::string utf16 = Utf16le(utf8), out;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        auto u = static_cast<uint16_t>(static_cast<uint8_t>(utf16[i]) | static_cast<uint8_t>(utf16[i + 1]) << 8);
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == '\n') {
            out += "\\par\n";
        } else if (u == '\r') {
            // Carriage returns are dropped, so CRLF produces a single \par.
            continue;
        } else if (u >= 0x20 && u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?";
        }
    }
    return out;
}

}  // namespace

std::string WrappedEntryId(uint8_t type, const std::string& embedded) {
    std::string id(4, '\0');
    // Four zero flag bytes, a fixed 16-byte GUID and one type byte, followed by the embedded entry
    // ID unchanged.
    id.append("\xC0\x91\xAD\xD3\x51\x9D\xCF\x11\xA4\xA9\x00\xAA\x00\x47\xFA\xA4", 16);
    id.push_back(static_cast<char>(type));
    return id + embedded;
}

void SetCategories(MemoryStore& store, MessageData& m, const std::vector<std::string>& categories) {
    // Categories go into the Keywords string property of PS_PUBLIC_STRINGS as a multi-valued
    // Unicode list.
    uint32_t id = store.AddNamedProperty({PS_PUBLIC_STRINGS, MNID_STRING, 0, "Keywords"});
    SetProp(m.props, PropValue::MultiString(PROP_TAG(PT_MV_UNICODE, id), categories));
}

void SetFollowUpFlag(MemoryStore& store, MessageData& m, const std::string& request) {
    SetProp(m.props, Int(0x10900003, 2));                                              // PR_FLAG_STATUS: flagged
    SetProp(m.props, Int(0x10950003, 6));                                              // PR_FOLLOWUP_ICON: red
    SetProp(m.props, Text(Named(store, PSETID_Common, 0x8530, PT_UNICODE), request));  // PidLidFlagRequest
}

std::string RtfFromText(const std::string& utf8) {
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Calibri;}}\\uc1\\f0 " + RtfEscape(utf8) + "}";
}

std::string RtfFromHtml(const std::string& html) {
    // \fromhtml1 marks the RTF as carrying HTML, and all of the escaped HTML sits inside one
    // \*\htmltag64 group.
    return "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1\\deff0{\\fonttbl{\\f0\\fswiss Calibri;}}\\uc1{\\*\\htmltag64 " +
           RtfEscape(html) + "}}";
}

void SetRtfBody(MessageData& m, const std::string& rtf) {
    // Stores the LZFu-compressed form and marks it as in sync with the other bodies.
    SetProp(m.props, Binary(PR_RTF_COMPRESSED, Platform::Rtf::CompressLzfu(rtf)));
    SetProp(m.props, PropValue::Bool(0x0E1F000B, true));  // PR_RTF_IN_SYNC
}

bool SetContactField(MemoryStore& store, MessageData& m, const std::string& field, const std::string& value) {
    struct Field {
        const char* name;
        uint32_t tag;
    };
    static const Field kFields[] = {
        {"displayName", PR_DISPLAY_NAME_W},
        {"callbackPhone", 0x3A02001F},
        {"primaryFax", 0x3A23001F},
        {"givenName", 0x3A06001F},
        {"surname", 0x3A11001F},
        {"middleName", 0x3A44001F},
        {"company", 0x3A16001F},
        {"jobTitle", 0x3A17001F},
        {"department", 0x3A18001F},
        {"businessPhone", 0x3A08001F},
        {"homePhone", 0x3A09001F},
        {"mobilePhone", 0x3A1C001F},
        {"businessFax", 0x3A24001F},
        {"nickname", 0x3A4F001F},
        {"street", 0x3A29001F},
        {"city", 0x3A27001F},
        {"postalCode", 0x3A2A001F},
        {"country", 0x3A26001F},
        {"homePage", 0x3A51001F},
        {"state", 0x3A28001F},
        {"poBox", 0x3A2B001F},
        {"title", 0x3A45001F},
        {"suffix", 0x3A05001F},
        {"office", 0x3A19001F},
        {"profession", 0x3A46001F},
        {"manager", 0x3A4E001F},
        {"assistant", 0x3A30001F},
        {"spouse", 0x3A48001F},
        {"assistantPhone", 0x3A2E001F},
        {"business2Phone", 0x3A1B001F},
        {"home2Phone", 0x3A2F001F},
        {"otherPhone", 0x3A1F001F},
        {"carPhone", 0x3A1E001F},
        {"pager", 0x3A21001F},
        {"companyPhone", 0x3A57001F},
        {"homeFax", 0x3A25001F},
        {"homeStreet", 0x3A5D001F},
        {"homeCity", 0x3A59001F},
        {"homeState", 0x3A5C001F},
        {"homePostalCode", 0x3A5B001F},
        {"homeCountry", 0x3A5A001F},
        {"otherStreet", 0x3A63001F},
        {"otherCity", 0x3A5F001F},
        {"otherState", 0x3A62001F},
        {"otherPostalCode", 0x3A61001F},
        {"otherCountry", 0x3A60001F},
    };
    // Plain MAPI fields are tried first; a displayName also sets PR_SUBJECT_W to the same text.
    for (const auto& f : kFields) {
        if (field != f.name) continue;
        SetProp(m.props, Text(f.tag, value));
        if (f.tag == PR_DISPLAY_NAME_W) SetProp(m.props, Text(PR_SUBJECT_W, value));
        return true;
    }
    // Named text fields: file as, instant messaging, work address (full and in parts).
    const std::pair<const char*, uint32_t> kNamed[] = {
        {"fileAs", 0x8005},      {"imAddress", 0x8062},  {"workAddress", 0x801B}, {"homeAddress", 0x801A},
        {"workStreet", 0x8045},  {"workCity", 0x8046},   {"workState", 0x8047},   {"workPostalCode", 0x8048},
        {"workCountry", 0x8049}, {"userField1", 0x804F}, {"userField2", 0x8050},  {"userField3", 0x8051},
        {"userField4", 0x8052},
    };
    // Next come named fields in PSETID_Address, each registered in the store as it is used.
    for (const auto& [name, lid] : kNamed) {
        if (field != name) continue;
        SetProp(m.props, Text(Named(store, PSETID_Address, lid, PT_UNICODE), value));
        return true;
    }
    // Email1..3: PidLidEmailNEmailAddress, AddressType, DisplayName.
    const std::pair<const char*, uint32_t> kEmails[] = {{"email", 0x8080}, {"email2", 0x8090}, {"email3", 0x80A0}};
    for (const auto& [name, base] : kEmails) {
        if (field != name) continue;
        // Here the value fills both the address lid (base+3) and the name lid (base), and the type
        // is always SMTP.
        SetProp(m.props, Text(Named(store, PSETID_Address, base + 3, PT_UNICODE), value));
        SetProp(m.props, Text(Named(store, PSETID_Address, base + 2, PT_UNICODE), "SMTP"));
        SetProp(m.props, Text(Named(store, PSETID_Address, base, PT_UNICODE), value));
        return true;
    }
    // An unknown field name leaves m unchanged and returns false, so the caller can report it.
    return false;
}

void SetContactEmail(MemoryStore& store, MessageData& m, int number, const Address& address) {
    // Slots are 0x10 apart: number 1 gives 0x8080, number 2 gives 0x8090 and number 3 gives
    // 0x80A0.
    const uint32_t base = 0x8080 + 0x10 * static_cast<uint32_t>(number - 1);
    SetProp(m.props, Text(Named(store, PSETID_Address, base, PT_UNICODE), address.name));
    SetProp(m.props, Text(Named(store, PSETID_Address, base + 2, PT_UNICODE), address.AddrType()));
    SetProp(m.props, Text(Named(store, PSETID_Address, base + 3, PT_UNICODE), address.EmailAddress()));
    // Outlook keeps the name the address was chosen by; for an SMTP address
    // that is the address itself.
    SetProp(m.props, Text(Named(store, PSETID_Address, base + 4, PT_UNICODE),
                          address.IsExchange() ? address.name : address.email));
    // base+5 holds the address's own entry ID as binary.
    SetProp(m.props, Binary(Named(store, PSETID_Address, base + 5, PT_BINARY), address.EntryId()));
}

void SetFileUnderId(MemoryStore& store, MessageData& m, uint32_t id) {
    // The id is stored as a signed 32-bit value, so the 0xFFFFFFFF passed by MakeDistributionList
    // is written as -1.
    SetProp(m.props, Int(Named(store, PSETID_Address, 0x8006, PT_LONG), static_cast<int32_t>(id)));
}

// The picture becomes a by-value attachment flagged as the contact photo, and the contact is
// marked as having a picture; jpeg is moved into the attachment data.
void SetContactPicture(MemoryStore& store, MessageData& m, std::string jpeg, const std::string& name) {
    AttachmentData a;
    SetProp(a.props, Int(PR_ATTACH_METHOD, 1));
    SetProp(a.props, Text(PR_ATTACH_LONG_FILENAME_W, name));
    SetProp(a.props, Text(PR_ATTACH_FILENAME_W, name));
    SetProp(a.props, PropValue::Bool(0x7FFF000B, true));  // PR_ATTACHMENT_CONTACTPHOTO
    SetProp(a.props, Binary(PR_ATTACH_DATA_BIN, std::move(jpeg)));
    m.attachments.push_back(std::move(a));
    SetProp(m.props, PropValue::Bool(Named(store, PSETID_Address, 0x8015, PT_BOOLEAN), true));  // PidLidHasPicture
}

void MakeDistributionList(MemoryStore& store, MessageData& m, const std::string& name,
                          const std::vector<ListMember>& members, bool withOneOffs) {
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.DistList"));
    SetProp(m.props, Text(PR_SUBJECT_W, name));
    SetProp(m.props, Text(PR_DISPLAY_NAME_W, name));
    SetProp(m.props, Text(Named(store, PSETID_Address, 0x8053, PT_UNICODE), name));  // PidLidDistributionListName
    // Outlook files a list under its name, by its own text (file-under id -1).
    SetProp(m.props, Text(Named(store, PSETID_Address, 0x8005, PT_UNICODE), name));
    SetFileUnderId(store, m, 0xFFFFFFFF);
    std::vector<std::string> ids, oneOffs;
    for (const auto& member : members) {
        // A raw entry is used unchanged in both lists.
        if (member.raw) {
            ids.push_back(*member.raw);
            oneOffs.push_back(*member.raw);
            continue;
        }
        const Address& a = member.address;
        // Every member adds exactly one entry to each list, so ids and oneOffs stay aligned by
        // position.
        oneOffs.push_back(a.OneOffEntryId());
        // A contact is wrapped with the address it stands for (Email1 = 4 << 4),
        // a GAL user as 0x80 | 3 << 4 | 5; a one-off stays bare.
        if (!member.contactEntryId.empty())
            ids.push_back(
                WrappedEntryId(static_cast<uint8_t>(0x83 | (3 + member.emailIndex) << 4), member.contactEntryId));
        else ids.push_back(a.IsExchange() ? WrappedEntryId(0xB5, a.EntryId()) : oneOffs.back());
    }
    // PidLidDistributionListMembers and PidLidDistributionListOneOffMembers
    SetProp(m.props, PropValue::MultiString(Named(store, PSETID_Address, 0x8055, PT_MV_BINARY), ids));
    // When withOneOffs is false, only the member list is written.
    if (withOneOffs)
        SetProp(m.props, PropValue::MultiString(Named(store, PSETID_Address, 0x8054, PT_MV_BINARY), oneOffs));
}

void MakeTask(MemoryStore& store, MessageData& m, const TaskFields& task) {
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, "IPM.Task"));
    SetProp(m.props, Int(Named(store, PSETID_Task, 0x8101, PT_LONG), task.status));  // PidLidTaskStatus
    SetProp(m.props, PropValue::Double(Named(store, PSETID_Task, 0x8102, PT_DOUBLE), task.percentComplete));
    // The complete flag is true only for status 2.
    SetProp(m.props, PropValue::Bool(Named(store, PSETID_Task, 0x811C, PT_BOOLEAN), task.status == 2));  // complete
    // A start or due of zero means unset and writes no property.
    if (task.start) SetProp(m.props, Int(Named(store, PSETID_Task, 0x8104, PT_SYSTIME), task.start));
    if (task.due) SetProp(m.props, Int(Named(store, PSETID_Task, 0x8105, PT_SYSTIME), task.due));
    // The pattern blob and the recurring flag are written together, so a task without a recurrence
    // gets neither.
    if (task.recurrence) {
        SetProp(m.props, Binary(Named(store, PSETID_Task, 0x8116, PT_BINARY), task.recurrence->PatternBlob({}, {})));
        SetProp(m.props, PropValue::Bool(Named(store, PSETID_Task, 0x8126, PT_BOOLEAN), true));  // PidLidTaskFRecurring
    }
}

}  // namespace Talvex::PstGen
