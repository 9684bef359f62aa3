/*
 * Builds the address properties pstgen puts on messages and recipient rows from an Address. Entry
 * IDs and search keys are derived from the address alone, so the sender, representing and
 * recipient copies of one address carry identical bytes. SetAddress fills one of two parallel tag
 * sets chosen by role; RecipientProps fills the recipient table's own tags.
 */
#include "tools/pstgen/addresses.h"

#include <cctype>

#include "platform/mapi/entry_ids.h"
#include "tools/pstgen/le_bytes.h"

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;

namespace {

const char kExchangeProvider[] = "\xDC\xA7\x40\xC8\xC0\x42\x10\x1A\xB4\xB9\x08\x00\x2B\x2F\xE1\x82";

// The cast to unsigned char keeps toupper defined for bytes above 0x7F.
std::string Upper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// One role's tags in a fixed order, so SetAddress writes either role with the same code.
struct RoleTags {
    uint32_t name, addrType, email, entryId, searchKey, smtp;
};
constexpr RoleTags kSender = {0x0C1A001F, 0x0C1E001F, 0x0C1F001F, 0x0C190102, 0x0C1D0102, 0x5D01001F};
constexpr RoleTags kRepresenting = {0x0042001F, 0x0064001F, 0x0065001F, 0x00410102, 0x003B0102, 0x5D02001F};

}  // namespace

std::string MakeExchangeEntryId(const std::string& dn, uint32_t type) {
    // Layout: four zero bytes, the 16-byte provider id, version 1, `type`, then the DN and a
    // closing NUL.
    std::string id(4, '\0');
    id.append(kExchangeProvider, 16);
    Append(id, uint32_t{1});
    Append(id, type);
    id += dn;
    id.push_back('\0');
    return id;
}

std::string Address::EntryId() const { return IsExchange() ? MakeExchangeEntryId(dn) : OneOffEntryId(); }

std::string Address::OneOffEntryId() const {
    return MakeOneOffEntryId({name, AddrType(), EmailAddress(), true, 0x8000});
}

std::string Address::SearchKey() const {
    std::string key = AddrType() + ":" + Upper(EmailAddress());
    key.push_back('\0');
    return key;
}

void SetAddress(PropMap& props, AddressRole role, const Address& a) {
    const RoleTags& t = role == AddressRole::Sender ? kSender : kRepresenting;
    SetProp(props, Text(t.name, a.name));
    SetProp(props, Text(t.addrType, a.AddrType()));
    SetProp(props, Text(t.email, a.EmailAddress()));
    SetProp(props, Binary(t.entryId, a.EntryId()));
    SetProp(props, Binary(t.searchKey, a.SearchKey()));
    // The SMTP tag is written only when an SMTP address is known; for an SMTP address it repeats
    // the email.
    if (!a.email.empty()) SetProp(props, Text(t.smtp, a.email));
}

PropMap RecipientProps(const Address& a, int recipientType) {
    PropMap r;
    SetProp(r, Text(PR_DISPLAY_NAME_W, a.name));
    SetProp(r, Text(PR_EMAIL_ADDRESS_W, a.EmailAddress()));
    SetProp(r, Text(PR_ADDRTYPE_W, a.AddrType()));
    SetProp(r, Int(PR_RECIPIENT_TYPE, recipientType));
    SetProp(r, Int(0x0FFE0003, 6));  // PR_OBJECT_TYPE: MAPI_MAILUSER
    SetProp(r, Int(0x39000003, 0));  // PR_DISPLAY_TYPE: DT_MAILUSER
    SetProp(r, Binary(0x0FFF0102, a.EntryId()));
    SetProp(r, Binary(0x300B0102, a.SearchKey()));
    // An SMTP recipient already has its address in PR_EMAIL_ADDRESS, so only an Exchange recipient
    // with a known SMTP address gets this property.
    if (a.IsExchange() && !a.email.empty()) SetProp(r, Text(0x39FE001F, a.email));
    return r;
}

}  // namespace Talvex::PstGen
