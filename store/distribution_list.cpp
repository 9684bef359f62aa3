#include "store/distribution_list.h"

#include <strings.h>

#include <algorithm>
#include <optional>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/mapi/entry_ids.h"
#include "store/contact_email.h"
#include "store/store.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

// WrappedEntryId: flags (4), this provider UID (16), a type byte, the
// member's own entry ID.
const std::string kWrappedEntryUid("\xC0\x91\xAD\xD3\x51\x9D\xCF\x11\xA4\xA9\x00\xAA\x00\x47\xFA\xA4", 16);
constexpr size_t kWrappedHeader = 21;
// Kinds of wrapped entry (the low four bits of the type byte).
constexpr uint8_t kWrappedOneOff = 0;
constexpr uint8_t kWrappedContact = 3;
constexpr uint8_t kWrappedDirectoryUser = 5;
// Exchange address-book entry ID: the legacy DN starts at byte 28.
constexpr size_t kDirectoryDnOffset = 28;

struct Member {
    std::string name;
    std::string type;
    std::string address;
};

void Append(std::string& list, const std::string& separator, const std::string& item) {
    if (!list.empty()) list += separator;
    list += item;
}

std::optional<Member> FromMailUser(Session& session, const std::string& entryId) {
    uint32_t objectType = 0;
    std::shared_ptr<Unknown> object;
    if (Failed(session.Object().OpenEntry(entryId, 0, objectType, object))) return std::nullopt;
    auto user = std::dynamic_pointer_cast<MapiProp>(object);
    if (!user) return std::nullopt;
    std::vector<PropValue> values;
    if (Failed(user->GetProps({PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W}, MAPI_UNICODE, values)) ||
        values.size() != 3)
        return std::nullopt;
    auto text = [](const PropValue& v) { return v.IsError() ? std::string() : v.s; };
    return Member{text(values[0]), text(values[1]), text(values[2])};
}

// A one-off entry: 8-bit ones are read here in the item's code page; the
// session opens the others.
std::optional<Member> FromOneOff(Session& session, const std::string& entryId, uint32_t codePage) {
    if (IsOneOffEntryId(entryId) && entryId.size() > 23 && (static_cast<uint8_t>(entryId[23]) & 0x80) == 0) {
        auto address = ParseOneOffEntryId(entryId, codePage);
        if (!address) return std::nullopt;
        return Member{address->displayName, address->addressType, address->emailAddress};
    }
    return FromMailUser(session, entryId);
}

int EmailNumberOf(uint8_t type) {
    const int which = (type >> 4) & 0x7;
    return which >= 4 && which <= 6 ? which - 3 : 1;
}

std::optional<Member> FromContact(Session& session, const std::string& entryId, int emailNumber) {
    uint32_t objectType = 0;
    std::shared_ptr<Unknown> object;
    if (Failed(session.Object().OpenEntry(entryId, 0, objectType, object))) return std::nullopt;
    auto contact = std::dynamic_pointer_cast<Message>(object);
    if (!contact) return std::nullopt;
    try {
        Member member;
        member.type = "SMTP";
        member.address = ReadContactEmail(session, *contact, emailNumber).value_or("");
        PropValue name;
        if (Succeeded(GetOneProp(*contact, PR_DISPLAY_NAME_W, name)) && !name.IsError()) member.name = name.s;
        return member;
    } catch (const HRException& e) {
        LogMessage("Distribution list member contact could not be read, hr: %x", static_cast<uint32_t>(e.Result()));
        return std::nullopt;
    }
}

std::optional<Member> FromMemberEntry(Session& session, const std::string& entryId, uint32_t codePage) {
    if (entryId.size() <= kWrappedHeader || entryId.compare(4, 16, kWrappedEntryUid) != 0)
        return FromOneOff(session, entryId, codePage);
    const auto type = static_cast<uint8_t>(entryId[20]);
    const std::string embedded = entryId.substr(kWrappedHeader);
    switch (type & 0x0F) {
    case kWrappedOneOff: return FromOneOff(session, embedded, codePage);
    case kWrappedContact: return FromContact(session, embedded, EmailNumberOf(type));
    case kWrappedDirectoryUser: {
        if (embedded.size() <= kDirectoryDnOffset) return std::nullopt;
        std::string dn = embedded.substr(kDirectoryDnOffset);
        dn.resize(std::min(dn.size(), dn.find('\0')));
        return Member{"", "EX", dn};
    }
    default: return std::nullopt;
    }
}

// An address the server takes: one with "@", or an Exchange address the
// directory translates into one.
bool Usable(const Session& session, Member& member) {
    if (member.address.find('@') != std::string::npos) return true;
    if (strcasecmp(member.type.c_str(), "EX") != 0 || member.address.empty()) return false;
    std::string smtp;
    if (Failed(session.TranslateAddress({member.type, member.address, {}}, smtp)) ||
        smtp.find('@') == std::string::npos)
        return false;
    member.address = smtp;
    return true;
}

const std::vector<std::string>& Entries(const PropValue& list) {
    static const std::vector<std::string> kNone;
    if (list.IsError() && list.Error() != MAPI_E_NOT_FOUND && list.Error() != MAPI_E_NOT_ENOUGH_MEMORY)
        TALVEX_THROW_HR(list.Error());
    return list.IsError() ? kNone : list.mvs;
}

}  // namespace

std::string MemberText(const std::string& displayName, const std::string& address) {
    std::string text;
    if (displayName.find_first_of(",;<>\"") != std::string::npos) {
        text = "\"";
        for (char c : displayName) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    } else {
        text = displayName;
    }
    if (!address.empty()) {
        if (!text.empty()) text += ' ';
        text += "<" + address + ">";
    }
    return text;
}

void ReadListMembers(Session& session, const PropValue& oneOffs, const PropValue& memberIds, uint32_t codePage,
                     std::string& dlist, std::string& unresolved) {
    const auto& entries = Entries(oneOffs);
    const auto& ids = Entries(memberIds);
    // A list too long for one read keeps its members in a stream this reader
    // does not follow: say so rather than import a shorter list.
    for (const PropValue* list : {&oneOffs, &memberIds})
        if (list->Error() == MAPI_E_NOT_ENOUGH_MEMORY) Append(unresolved, ", ", "members too many to read");
    const size_t count = std::max(entries.size(), ids.size());
    for (size_t i = 0; i < count; ++i) {
        std::optional<Member> member;
        if (i < entries.size()) member = FromOneOff(session, entries[i], codePage);
        if (!(member && Usable(session, *member)) && i < ids.size()) {
            std::optional<Member> linked = FromMemberEntry(session, ids[i], codePage);
            if (linked && Usable(session, *linked)) {
                // The list shows a member by the name it was added with.
                if (member && !member->name.empty()) linked->name = member->name;
                member = linked;
            } else if (!member) {
                member = linked;
            }
        }
        if (member && member->address.find('@') != std::string::npos) {
            Append(dlist, ",", MemberText(member->name, member->address));
            continue;
        }
        std::string text = member ? MemberText(member->name, member->address) : std::string();
        Append(unresolved, ", ", text.empty() ? "unreadable member " + std::to_string(i + 1) : text);
    }
}

}  // namespace Talvex::MAPI
