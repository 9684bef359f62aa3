/*
 * Converts one stored contact or distribution list into a ContactRecord. ContactTags builds a
 * single tag list whose positions are fixed: the plain properties, the birthday, then the named
 * properties resolved through the store. ContactReader reads them all with one GetProps call and
 * fills the record from those positions. E-mail values go through the rules of contact_email and a
 * list's members through ReadListMembers; FileAsText and NotesText turn the file-under values and
 * the plain body into texts. A value the store marks as corrupt aborts the whole item with an
 * HRException, while a value that is merely absent leaves its field unset.
 */
#include "store/contact_conversion.h"

#include <vector>

#include "core/exceptions.h"
#include "core/log.h"
#include "store/birthday.h"
#include "store/bodies.h"
#include "store/contact_email.h"
#include "store/distribution_list.h"
#include "store/prop_text.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

// Prefix of the log line written when the names cannot be resolved.
constexpr char kToContactName[] = "Talvex::MAPI::Message::ToContact";
// The file-under id that selects rule 8, the rule that carries the file-under text.
constexpr uint32_t kRuleTextFileUnderId = 0xFFFFFFFF;
// Used as the rule-8 text and as a list's nickname when the item has no file-under text.
constexpr char kNoName[] = "NO_NAME";
// The code page of 8-bit one-off entries when the item does not name one.
constexpr uint32_t kDefaultAnsiCodePage = 1252;

// One plain property and the record field its text goes to; its tag is read as it stands, with no
// name to resolve.
struct PlainSource {
    ContactField field;
    uint32_t tag;
};

// The attributes read from plain contact properties, in the server's order.
constexpr PlainSource kPlainSources[] = {
    {ContactField::CallbackPhone, 0x3A02001F},   {ContactField::CarPhone, 0x3A1E001F},
    {ContactField::Company, 0x3A16001F},         {ContactField::FirstName, 0x3A06001F},
    {ContactField::HomeCity, 0x3A59001F},        {ContactField::HomeCountry, 0x3A5A001F},
    {ContactField::HomeFax, 0x3A25001F},         {ContactField::HomePhone, 0x3A09001F},
    {ContactField::HomePhone2, 0x3A2F001F},      {ContactField::HomePostalCode, 0x3A5B001F},
    {ContactField::HomeState, 0x3A5C001F},       {ContactField::HomeStreet, 0x3A5D001F},
    {ContactField::JobTitle, 0x3A17001F},        {ContactField::LastName, 0x3A11001F},
    {ContactField::MiddleName, 0x3A44001F},      {ContactField::MobilePhone, 0x3A1C001F},
    {ContactField::NamePrefix, 0x3A45001F},      {ContactField::NameSuffix, 0x3A05001F},
    {ContactField::OtherCity, 0x3A5F001F},       {ContactField::OtherCountry, 0x3A60001F},
    {ContactField::OtherFax, 0x3A23001F},        {ContactField::OtherPhone, 0x3A1F001F},
    {ContactField::OtherPostalCode, 0x3A61001F}, {ContactField::OtherState, 0x3A62001F},
    {ContactField::OtherStreet, 0x3A63001F},     {ContactField::Pager, 0x3A21001F},
    {ContactField::WorkFax, 0x3A24001F},         {ContactField::WorkPhone, 0x3A08001F},
    {ContactField::WorkUrl, 0x3A51001F},
};
// Slot layout of the tag and value vectors: plain properties at 0..kPlainCount-1, PR_BIRTHDAY at
// kPlainCount, then the named ones. With the 29 plain sources, the birthday sits at slot 29 and
// the named properties start at slot 30.
constexpr size_t kPlainCount = std::size(kPlainSources);
constexpr size_t kBirthdaySlot = kPlainCount;
constexpr size_t kNamedFirstSlot = kPlainCount + 1;

// The named properties of the address set the conversion reads, in the
// order they are resolved: the four of each e-mail first.
enum ContactName : size_t {
    // Each enumerator is the position of its name in ContactNames(). The three e-mails take
    // positions 0..11, with part p of e-mail n at n*kEmailPartCount+p, so kFileUnder is 12 and
    // kMemberIds is 25.
    kFileUnder = 3 * kEmailPartCount,
    kFileUnderId,
    kWorkCity,
    kWorkCountry,
    kWorkPostalCode,
    kWorkState,
    kWorkStreet,
    kUserField1,
    kUserField2,
    kUserField3,
    kUserField4,
    kOneOffMembers,
    kImAddress,
    // Beyond what the one-off entries give: the members as entry IDs, which
    // may point at contacts of the same file.
    kMemberIds,
    // Equals the number of names ContactNames() resolves: 12 for the e-mails plus one per
    // kNamedSources entry, 26 in all.
    kContactNameCount
};

// field is left empty for values that need more than storing as text: the two file-under inputs
// and the two member lists.
struct NamedSource {
    ContactName name;
    uint32_t lid;
    uint32_t type;
    std::optional<ContactField> field;  // set for the texts stored as they are
};

// Must follow the ContactName order from kFileUnder on. ContactNames() appends the entries in
// array order, and the reader indexes by enumerator, not by the name member.
constexpr NamedSource kNamedSources[] = {
    {kFileUnder, 0x8005, PT_UNICODE, std::nullopt},
    {kFileUnderId, 0x8006, PT_LONG, std::nullopt},
    {kWorkCity, 0x8046, PT_UNICODE, ContactField::WorkCity},
    {kWorkCountry, 0x8049, PT_UNICODE, ContactField::WorkCountry},
    {kWorkPostalCode, 0x8048, PT_UNICODE, ContactField::WorkPostalCode},
    {kWorkState, 0x8047, PT_UNICODE, ContactField::WorkState},
    {kWorkStreet, 0x8045, PT_UNICODE, ContactField::WorkStreet},
    {kUserField1, 0x804F, PT_UNICODE, ContactField::UserField1},
    {kUserField2, 0x8050, PT_UNICODE, ContactField::UserField2},
    {kUserField3, 0x8051, PT_UNICODE, ContactField::UserField3},
    {kUserField4, 0x8052, PT_UNICODE, ContactField::UserField4},
    {kOneOffMembers, 0x8054, PT_MV_BINARY, std::nullopt},
    {kImAddress, 0x8062, PT_UNICODE, ContactField::ImAddress1},
    {kMemberIds, 0x8055, PT_MV_BINARY, std::nullopt},
};

struct NameTable {
    std::vector<NamedProperty> names;
    std::vector<uint32_t> types;
};

// Built once and shared. names and types run in parallel, so types[i] is the property type
// expected for names[i].
const NameTable& ContactNames() {
    static const NameTable table = [] {
        NameTable t;
        // The e-mails come first, four parts each, so their parts line up with the enumerators
        // below kFileUnder.
        for (int number = 1; number <= 3; ++number) {
            for (const NamedProperty& name : EmailNames(number)) t.names.push_back(name);
            for (size_t part = 0; part < kEmailPartCount; ++part)
                t.types.push_back(EmailPartType(static_cast<EmailPart>(part)));
        }
        for (const NamedSource& source : kNamedSources) {
            t.names.push_back({PSETID_Address, MNID_ID, source.lid, ""});
            t.types.push_back(source.type);
        }
        return t;
    }();
    return table;
}

// Plain tags, PR_BIRTHDAY, then the named ones with their types; a name the
// store could not resolve reads nothing.
std::vector<uint32_t> ContactTags(MapiMessage& message) {
    const NameTable& table = ContactNames();
    std::vector<uint32_t> ids;
    // MAPI_CREATE lets the store assign ids to names it does not know yet, so an unseen name need
    // not fail the call.
    HRESULT hr = message.Object().GetIDsFromNames(table.names, MAPI_CREATE, ids);
    // Anything other than one id per name would shift every later slot, so a short answer is
    // treated as a failure, just like an error code.
    if (Failed(hr) || ids.size() != table.names.size()) {
        LogMessage("%hs. GetIDsFromNames() failed, hr: %x", kToContactName, static_cast<uint32_t>(hr));
        TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_CALL_FAILED);
    }
    std::vector<uint32_t> tags;
    for (const PlainSource& source : kPlainSources) tags.push_back(source.tag);
    tags.push_back(PR_BIRTHDAY);
    // Each returned id is given the property type the reader expects for that name. An unresolved
    // name still takes a slot through PROP_TAG(type, 0), so later positions do not shift.
    for (size_t i = 0; i < ids.size(); ++i)
        tags.push_back(PROP_TYPE(ids[i]) == PT_ERROR ? PROP_TAG(table.types[i], 0)
                                                     : CHANGE_PROP_TYPE(ids[i], table.types[i]));
    return tags;
}

class ContactReader {
public:
    ContactReader(MapiMessage& message, Session& session) : message_(message), session_(session) {}

    // Call once per reader, because the record is moved out at the end. tags_ and values_ share
    // positions, so every step below reads by slot.
    ContactRecord Read(std::string& unresolved) {
        tags_ = ContactTags(message_);
        HRESULT hr = message_.Object().GetProps(tags_, MAPI_UNICODE, values_);
        // Every slot index below relies on values_ matching tags_ one to one.
        if (Failed(hr) || values_.size() != tags_.size()) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_CALL_FAILED);
        const bool list = message_.IsDistributionList();
        for (size_t i = 0; i < kPlainCount; ++i)
            if (auto text = TextAt(i)) record_.Set(kPlainSources[i].field, std::move(*text));
        // ThrowIfDamaged inside FileAs, Emails and Birthday can end the read part way through, so
        // nothing is returned for an item with a corrupt value.
        FileAs(list);
        Emails();
        if (auto birthday = Birthday()) record_.Set(ContactField::Birthday, std::move(*birthday));
        for (const NamedSource& source : kNamedSources)
            if (source.field)
                if (auto text = TextAt(NamedSlot(source.name))) record_.Set(*source.field, std::move(*text));
        // A body holding only blanks and line breaks adds no Notes field, because NotesText
        // returns none for it.
        if (message_.HasPlainBody())
            if (auto notes = NotesText(GetPlainBody(message_).value_or(""))) record_.Set(ContactField::Notes, *notes);
        // Only lists get members; an ordinary contact gets neither DList nor the group Type.
        if (list) Members(unresolved);
        return std::move(record_);
    }

private:
    // Example: kFileUnderId is 13, so its value sits at slot 30 + 13 = 43.
    static size_t NamedSlot(size_t name) { return kNamedFirstSlot + name; }
    const PropValue& At(size_t slot) const { return values_[slot]; }
    std::optional<std::string> TextAt(size_t slot) { return ReadValueText(message_.Object(), At(slot), tags_[slot]); }

    void FileAs(bool list) {
        const PropValue& id = At(NamedSlot(kFileUnderId));
        ThrowIfDamaged(id);
        std::optional<uint32_t> fileUnderId;
        // An error value, such as a property the item lacks, leaves the id unset. FileAsText then
        // gives no file-as text for a contact that is not a list.
        if (!id.IsError()) fileUnderId = static_cast<uint32_t>(id.i);
        const std::optional<std::string> fileUnder = TextAt(NamedSlot(kFileUnder));
        if (auto text = FileAsText(list, fileUnderId, fileUnder)) record_.Set(ContactField::FileAs, std::move(*text));
        // A list always gets a nickname, even when it has no file-under text.
        if (list) record_.Set(ContactField::Nickname, fileUnder && !fileUnder->empty() ? *fileUnder : kNoName);
    }

    void Emails() {
        const ContactField fields[] = {ContactField::Email, ContactField::Email2, ContactField::Email3};
        for (size_t n = 0; n < 3; ++n) {
            // Example: e-mail 2 (n = 1) starts at slot 30 + 4 = 34: address at 34, entry ID at 35,
            // type at 36 and original name at 37.
            const size_t first = NamedSlot(n * kEmailPartCount);
            // All four parts are checked before any translation, so a corrupt part fails the item
            // even when the others would have given an address.
            for (size_t part = 0; part < kEmailPartCount; ++part) ThrowIfDamaged(At(first + part));
            if (auto address = EmailAttribute(session_, At(first + kEmailAddress), At(first + kEmailEntryId),
                                              At(first + kEmailType), At(first + kEmailOriginalName)))
                record_.Set(fields[n], std::move(*address));
        }
    }

    std::optional<std::string> Birthday() const {
        const PropValue& v = At(kBirthdaySlot);
        ThrowIfDamaged(v);
        return v.IsError() ? std::nullopt : BirthdayText(v.i);
    }

    void Members(std::string& unresolved) {
        // One-off entries are decoded with the item's own code page when it has one, and with 1252
        // otherwise.
        uint32_t codePage = kDefaultAnsiCodePage;
        if (auto cp = message_.Long(kMessageCodepage)) codePage = static_cast<uint32_t>(*cp);
        std::string dlist;
        ReadListMembers(session_, At(NamedSlot(kOneOffMembers)), At(NamedSlot(kMemberIds)), codePage, dlist,
                        unresolved);
        // DList and Type are set even when no member resolves, so the record still counts as a
        // group for IsGroup.
        record_.Set(ContactField::DList, std::move(dlist));
        record_.Set(ContactField::Type, kGroupType);
    }

    // Only corrupt data stops the item; any other error, such as a property that is not found,
    // just means the value is absent.
    static void ThrowIfDamaged(const PropValue& v) {
        if (v.Error() == MAPI_E_CORRUPT_DATA) TALVEX_THROW_HR(MAPI_E_CORRUPT_DATA);
    }

    MapiMessage& message_;
    Session& session_;
    std::vector<uint32_t> tags_;
    std::vector<PropValue> values_;
    ContactRecord record_;
};

}  // namespace

std::optional<std::string> FileAsText(bool distributionList, std::optional<uint32_t> fileUnderId,
                                      const std::optional<std::string>& fileUnder) {
    // 0 means no rule; an id the switch does not list leaves it at 0, and no text is returned.
    int rule = 0;
    if (distributionList) {
        rule = 8;
    } else if (fileUnderId) {
        switch (*fileUnderId) {
        case 14870: rule = 3; break;
        case 32791: rule = 1; break;
        case 32792: rule = 6; break;
        case 32793: rule = 4; break;
        case 32823: rule = 2; break;
        case kRuleTextFileUnderId: rule = 8; break;
        default: break;
        }
    }
    if (rule == 0) return std::nullopt;
    if (rule != 8) return std::to_string(rule);
    // Examples: a list with file-under "Team" gives "8:Team"; id 0xFFFFFFFF with no text gives
    // "8:NO_NAME"; id 32791 gives "1".
    return "8:" + (fileUnder && !fileUnder->empty() ? *fileUnder : std::string(kNoName));
}

std::optional<std::string> NotesText(std::string body) {
    bool content = false;
    // The cast to unsigned char leaves bytes of 128 and up untouched; only values 0..31 other than
    // CR and LF are replaced. Example: "\t\r\n" becomes " \r\n", which has no content, so nothing
    // is returned.
    for (char& c : body) {
        if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') c = ' ';
        if (c != ' ' && c != '\r' && c != '\n') content = true;
    }
    if (!content) return std::nullopt;
    return body;
}

ContactRecord ToContact(MapiMessage& message, Session& session, std::string& unresolvedMembersOut) {
    // A fresh reader for each item, so no tags, values or fields carry over from one item to the
    // next.
    return ContactReader(message, session).Read(unresolvedMembersOut);
}

}  // namespace Talvex::MAPI
