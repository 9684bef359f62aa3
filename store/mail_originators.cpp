#include "store/mail_originators.h"

#include <strings.h>

#include "core/log.h"

namespace Talvex::MAPI {

namespace {

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool SameText(const std::string& a, const std::string& b) {
    return strcasecmp(Trimmed(a).c_str(), Trimmed(b).c_str()) == 0;
}

}  // namespace

bool LooksLikeSmtpAddress(const std::string& address) {
    const size_t at = address.find('@');
    return at != std::string::npos && at > 0 && at + 1 < address.size() &&
           address.find('@', at + 1) == std::string::npos && address.find_first_of(" \t\r\n<>/") == std::string::npos;
}

Originators ChooseOriginators(const MailParty& sender, const MailParty& represented) {
    Originators out;
    if (!represented.address.empty()) {
        MailParty from = represented;
        // A represented sender stored with its address but no name is the
        // sender itself when the addresses agree.
        if (Trimmed(from.name).empty() && SameText(sender.address, from.address)) from.name = sender.name;
        out.from = from;
        if (!sender.address.empty() && !SameText(sender.address, represented.address)) out.sender = sender;
        return out;
    }
    if (!sender.address.empty()) {
        MailParty from = sender;
        // The represented party has only a name: it is the sender when the
        // names agree (or it has none). A different name without an address
        // cannot be a From of its own; the sender who really sent it is.
        if (!Trimmed(represented.name).empty() && !SameText(represented.name, sender.name))
            LogMessage("From: \"%s\" has no address; the sender \"%s\" <%s> is used", represented.name, sender.name,
                       sender.address);
        out.from = from;
        return out;
    }
    const std::string& name = !Trimmed(represented.name).empty() ? represented.name : sender.name;
    if (!Trimmed(sender.name).empty()) LogMessage("Sender(%s) email address not found.", sender.name);
    if (!Trimmed(name).empty()) out.from = MailParty{name, "", true};
    return out;
}

}  // namespace Talvex::MAPI
