/*
 * Resolves and reads e-mail 1 to 3 of a contact. EmailNames gives each e-mail's four named
 * properties, each id being a base per e-mail plus a fixed offset per part, and EmailPartType
 * gives their property types. EmailAttribute picks the address text by the e-mail's type.
 * ReadContactEmail resolves, reads and applies that rule for one e-mail of a single stored
 * contact, as the contact conversion does for all three at once.
 */
#include "store/contact_email.h"

#include <strings.h>

#include <vector>

#include "core/exceptions.h"
#include "store/store.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;

namespace {

// The first of the four ids of each e-mail; the others follow as listed.
constexpr uint32_t kEmailBase[] = {0x8080, 0x8090, 0x80A0};
// Offsets of the parts from that base: address 3, entry ID 5, type 2, name 4.
constexpr uint32_t kPartOffset[kEmailPartCount] = {3, 5, 2, 4};

// An empty text counts the same as a missing one.
std::optional<std::string> Text(const PropValue& v) {
    if (v.IsError() || v.s.empty()) return std::nullopt;
    return v.s;
}

}  // namespace

// number must be 1..3; it indexes kEmailBase without a check.
std::array<NamedProperty, kEmailPartCount> EmailNames(int number) {
    std::array<NamedProperty, kEmailPartCount> names;
    for (size_t part = 0; part < kEmailPartCount; ++part) {
        names[part].guid = PSETID_Address;
        names[part].kind = MNID_ID;
        // Example: the type part of e-mail 2 gets 0x8090 + 2 = 0x8092.
        names[part].lid = kEmailBase[number - 1] + kPartOffset[part];
    }
    return names;
}

uint32_t EmailPartType(EmailPart part) { return part == kEmailEntryId ? PT_BINARY : PT_UNICODE; }

std::optional<std::string> EmailAttribute(const Session& session, const PropValue& address, const PropValue& entryId,
                                          const PropValue& type, const PropValue& originalName) {
    const auto addressText = Text(address);
    const auto typeText = Text(type);
    if (!addressText || !typeText) return std::nullopt;
    // The server's own address type, and SMTP in any letter case as the
    // directory translation takes it.
    if (strcasecmp(typeText->c_str(), "SMTP") == 0 || *typeText == "ZURIR") return addressText;
    // The Exchange type matches in any letter case; any other type gives no address.
    if (strcasecmp(typeText->c_str(), "EX") != 0) return std::nullopt;
    std::string smtp;
    // The entry ID goes along when it was read; otherwise the translation gets an empty one.
    AddressTriple triple{*typeText, *addressText, entryId.IsError() ? std::string() : entryId.s};
    if (Succeeded(session.TranslateAddress(triple, smtp)) && !smtp.empty()) return smtp;
    // A failed or empty translation falls back to the original display name, which may itself be
    // absent.
    return Text(originalName);
}

std::optional<std::string> ReadContactEmail(const Session& session, Message& contact, int number) {
    const auto names = EmailNames(number);
    std::vector<uint32_t> ids;
    HRESULT hr = contact.GetIDsFromNames(std::vector<NamedProperty>(names.begin(), names.end()), MAPI_CREATE, ids);
    // Exactly four ids are needed, one per part, because the values are taken by EmailPart index.
    if (Failed(hr) || ids.size() != kEmailPartCount) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_CALL_FAILED);
    std::vector<uint32_t> tags;
    for (size_t part = 0; part < kEmailPartCount; ++part)
        tags.push_back(PROP_TYPE(ids[part]) == PT_ERROR
                           ? PROP_TAG(EmailPartType(static_cast<EmailPart>(part)), 0)
                           : CHANGE_PROP_TYPE(ids[part], EmailPartType(static_cast<EmailPart>(part))));
    std::vector<PropValue> values;
    hr = contact.GetProps(tags, MAPI_UNICODE, values);
    if (Failed(hr) || values.size() != kEmailPartCount) TALVEX_THROW_HR(Failed(hr) ? hr : MAPI_E_CALL_FAILED);
    // Corrupt data fails the whole contact; any other error just leaves that part absent.
    for (const PropValue& v : values)
        if (v.Error() == MAPI_E_CORRUPT_DATA) TALVEX_THROW_HR(MAPI_E_CORRUPT_DATA);
    return EmailAttribute(session, values[kEmailAddress], values[kEmailEntryId], values[kEmailType],
                          values[kEmailOriginalName]);
}

}  // namespace Talvex::MAPI
