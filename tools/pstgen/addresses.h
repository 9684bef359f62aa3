// Addresses as Outlook stores them on messages: SMTP addresses (one-off entry
// IDs) and Exchange addresses (legacy DN, address-book entry IDs), for the
// sender, the sent-representing user, recipients and list members.
#pragma once

#include <string>

#include "platform/mapi/memory_store.h"

namespace Talvex::PstGen {

struct Address {
    std::string name;
    std::string email;  // SMTP address; for an Exchange address the optional SMTP address
    std::string dn;     // Exchange legacy DN; empty for an SMTP address

    bool IsExchange() const { return !dn.empty(); }
    std::string AddrType() const { return IsExchange() ? "EX" : "SMTP"; }
    // PR_EMAIL_ADDRESS: the DN of an Exchange address, otherwise the SMTP address.
    std::string EmailAddress() const { return IsExchange() ? dn : email; }
    // One-off entry ID (SMTP) or Exchange address-book entry ID (EX).
    std::string EntryId() const;
    // "SMTP:USER@HOST" / "EX:/O=ORG/..." with a terminating NUL.
    std::string SearchKey() const;
    // The one-off entry ID naming this address (type EX and the DN for an Exchange address).
    std::string OneOffEntryId() const;
};

// Exchange address-book entry ID: provider, version 1, object type, DN.
std::string MakeExchangeEntryId(const std::string& dn, uint32_t type = 0);

enum class AddressRole { Sender, Representing };
// PR_SENDER_* or PR_SENT_REPRESENTING_*: name, address type, address, entry ID,
// search key and the SMTP address when known.
void SetAddress(Platform::Mapi::PropMap& props, AddressRole role, const Address& a);
// A recipient row: display name, address type, address, entry ID, search
// key, recipient type, and PR_SMTP_ADDRESS for an Exchange address with one.
Platform::Mapi::PropMap RecipientProps(const Address& a, int recipientType);

}  // namespace Talvex::PstGen
