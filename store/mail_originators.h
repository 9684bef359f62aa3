// Who a mail is from. An item names two parties: the sender (who sent it,
// PR_SENDER_*) and the represented sender (on whose behalf,
// PR_SENT_REPRESENTING_*). Files written by different programs fill them
// unevenly: one role complete and the other only named, an address type
// stored as an empty text, the address only in its SMTP form. A mail client
// shows From first, so From carries a real address whenever either party has
// one; Sender appears only when the two parties have different addresses.
#pragma once

#include <optional>
#include <string>

namespace Talvex::MAPI {

// One party as the item gives it, its address already made SMTP ("" when
// none could be had).
struct MailParty {
    std::string name;
    std::string address;
    // Any of the party's fields is stored (name, type, address or entry ID).
    bool present = false;
};

struct Originators {
    // From: a name and an address; an address-less name when neither party
    // has an address (written as a group, so the name survives).
    std::optional<MailParty> from;
    // Sender: only with an address, and only when it differs from From's.
    std::optional<MailParty> sender;
};

Originators ChooseOriginators(const MailParty& sender, const MailParty& represented);

// An address stored without a usable type that is plainly an SMTP address
// ("user@domain": one "@", something on both sides, no blanks, not a DN).
bool LooksLikeSmtpAddress(const std::string& address);

}  // namespace Talvex::MAPI
