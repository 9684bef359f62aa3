// Organizer and attendees of a component from the message's recipient rows,
// and the organizer from the sender when no row is the organizer.
#include <strings.h>

#include <set>

#include "calendar/convert/conversion_p.h"
#include "core/log.h"
#include "platform/mapi/entry_ids.h"
#include "platform/text/ascii.h"

namespace Talvex::Mail::Convert {
namespace {

namespace PM = Platform::Mapi;

// Row columns are read by position. These tags and the rest of `columns` in RecipientsToAttendees
// must stay in the order of Column, or Text and Number read the wrong values.
constexpr uint32_t PR_SMTP_ADDRESS_W = 0x39FE001F;
constexpr uint32_t PR_RECIPIENT_TRACKSTATUS = 0x5FFF0003;
constexpr uint32_t PR_RECIPIENT_FLAGS = 0x5FFD0003;

enum Column : size_t { kAddrType, kEntryId, kName, kEmail, kSmtp, kTrack, kFlags, kType };

// Flags of a row: sendable + organizer, the organizer of an exception, and
// an attendee removed from this occurrence.
constexpr int64_t kOrganizer = 3;
// This flag counts as organizer only when an exception is converted; for the series, such a row is
// an ordinary attendee.
constexpr int64_t kExceptionOrganizer = 19;
// Either value marks a row as removed, and only while converting an exception.
constexpr int64_t kRemovedA = 0x21;
constexpr int64_t kRemovedB = 0x31;

// Compares without regard to ASCII case; it is used for both addresses and display names.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A missing column and an error value both give an empty string, so callers cannot tell an absent
// value from an empty one.
std::string Text(const PM::Row& row, size_t column) {
    return column < row.size() && !row[column].IsError() ? row[column].s : std::string();
}
// Returns none for an absent or error value, so callers choose the default (0 for the flags, 1 for
// the recipient type).
std::optional<int64_t> Number(const PM::Row& row, size_t column) {
    if (column >= row.size() || row[column].IsError()) return std::nullopt;
    return row[column].i;
}

// The address and where it came from: 1 SMTP, 2 resolved, 3 the stored one, 0 none.
std::pair<int, std::string> AddressOf(const ConversionContext& context, const std::string& smtp,
                                      const std::string& type, const std::string& email, const std::string& entryId) {
    // Preference order: the SMTP column, then the resolved address, then the stored one. For
    // example, a row with no SMTP and email "X" that resolves to "x@y" gives {2, "x@y"}; a failed
    // or empty resolution gives {3, "X"}.
    if (!smtp.empty()) return {1, smtp};
    std::string resolved;
    if (!email.empty() && context.resolve && context.resolve({type, email, entryId}, resolved) == PM::S_OK &&
        !resolved.empty())
        return {2, resolved};
    if (!email.empty()) return {3, email};
    return {0, {}};
}

std::string NoQuotes(std::string text) {
    // Quotes become spaces, not removed, so the name keeps its length.
    for (char& c : text)
        if (c == '"') c = ' ';
    return text;
}

// The old address of the target account from the configuration's list.
void ConvertOrganizerAddress(const ConversionContext& context, std::string& address) {
    // When enabled, any configured old address of the target account that matches
    // case-insensitively is replaced by the target account itself. DefaultOrganizer goes the other
    // way when this is disabled.
    if (!context.convertOrganizer) return;
    const auto [first, last] = context.organizerAddresses.equal_range(context.targetAccount);
    for (auto it = first; it != last; ++it)
        if (Same(it->second, address)) address = context.targetAccount;
}

// The organizer from the represented sender, the sender, or the target account.
void OrganizerFromSender(Comp& comp, PM::Message& message, const ConversionContext& context, const Comp* master,
                         bool isException) {
    LogMessage("No Organizer was set. Sender/[delegate] Will be used as Organizer");
    const std::vector<uint32_t> tags = {PM::PR_SENDER_NAME_W,
                                        PM::PR_SENDER_EMAIL_ADDRESS_W,
                                        PM::PR_SENDER_ENTRYID,
                                        PM::PR_SENDER_ADDRTYPE_W,
                                        PM::PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                                        PM::PR_SENT_REPRESENTING_NAME_W,
                                        PM::PR_SENT_REPRESENTING_ENTRYID,
                                        PM::PR_SENT_REPRESENTING_ADDRTYPE_W};
    std::vector<PM::PropValue> v;
    const PM::HRESULT hr = message.GetProps(tags, 0, v);
    // When the sender properties cannot be read, an exception copies the master's organizer and a
    // series or single item gets a placeholder. An exception whose master has no organizer keeps
    // whatever organizer `comp` already has.
    if (PM::Failed(hr) || v.size() != tags.size()) {
        LogMessage("RecipientsToAttendees::AddAttendees GetProps returned: %0x", static_cast<uint32_t>(hr));
        if (isException && master && master->organizer) {
            Attendee organizer = *master->organizer;
            organizer.displayName = NoQuotes(organizer.displayName);
            LogMessage("No Organizer found. %s will be used as Organizer", organizer.address);
            comp.organizer = organizer;
        } else if (!isException) {
            LogMessage("No Organizer could be set. bounce address will be used.");
            comp.organizer = Attendee{"Unknown Organizer", "bounce", Role::Chair};
        }
        return;
    }
    auto has = [&](size_t i) { return !v[i].IsError(); };
    if (has(0)) LogMessage("PR_SENDER_NAME: %s", v[0].s);
    if (has(1)) LogMessage("PR_SENDER_EMAIL_ADDRESS: %s", v[1].s);
    else LogMessage("PR_SENDER_EMAIL_ADDRESS Not found.");
    LogMessage(has(2) ? "PR_SENDER_ENTRYID Found." : "PR_SENDER_ENTRYID Not found.");
    LogMessage(has(3) ? "PR_SENDER_ADDRTYPE Found." : "PR_SENDER_ADDRTYPE Not Found.");
    if (has(4)) LogMessage("PR_SENT_REPRESENTING_EMAIL_ADDRESS: %s", v[4].s);
    else LogMessage("PR_SENT_REPRESENTING_EMAIL_ADDRESS not found.");
    if (has(5)) LogMessage("PR_SENT_REPRESENTING_NAME:%s", v[5].s);
    LogMessage(has(6) ? "PR_SENT_REPRESENTING_ENTRYID Found." : "PR_SENT_REPRESENTING_ENTRYID Not Found.");
    LogMessage(has(7) ? "PR_SENT_REPRESENTING_ADDRTYPE Found." : "PR_SENT_REPRESENTING_ADDRTYPE Not Found.");

    // Starting from the existing organizer keeps its role and other fields; only the address and,
    // on success, the display name change.
    Attendee organizer = comp.organizer ? *comp.organizer : DefaultOrganizer(context);
    std::string address;
    // The represented sender needs all three of email, entry id and address type. The return code
    // of `resolve` is ignored, and only an empty address counts as failure.
    if (has(4) && has(6) && has(7)) {
        context.resolve({v[7].s, v[4].s, v[6].s}, address);
        LogMessage("SR SENDER EMail Address: %s", address);
        if (!address.empty() && has(5)) organizer.displayName = v[5].s;
    }
    if (address.empty() && has(1) && has(2) && has(3)) {
        context.resolve({v[3].s, v[1].s, v[2].s}, address);
        LogMessage("SENDER EMail Address: %s", address);
        if (!address.empty() && has(0)) organizer.displayName = v[0].s;
    }
    if (address.empty()) {
        LogMessage("Using IDENTEMAIL:%s", context.targetAccount);
        address = context.targetAccount;
    }
    // The old-address conversion applies to whichever address won, including the target-account
    // fallback.
    ConvertOrganizerAddress(context, address);
    organizer.address = address;
    comp.organizer = organizer;
}

}  // namespace

Attendee DefaultOrganizer(const ConversionContext& context) {
    // The display name is the target account's part before "@".
    Attendee organizer{context.localPart, context.targetAccount, Role::Chair};
    if (!context.convertOrganizer) {
        // With conversion disabled, the organizer uses an old address configured for the target
        // account, if the configuration has one.
        const auto it = context.organizerAddresses.find(context.targetAccount);
        if (it != context.organizerAddresses.end()) organizer.address = it->second;
    }
    return organizer;
}

void RecipientsToAttendees(Comp& comp, PM::Message& message, const ConversionContext& context,
                           std::optional<int32_t> responseStatus, const Comp* master, bool isException) {
    std::shared_ptr<PM::Table> table;
    PM::RowSet rows;
    const std::vector<uint32_t> columns = {PM::PR_ADDRTYPE_W,      PM::PR_ENTRYID,       PM::PR_DISPLAY_NAME_W,
                                           PM::PR_EMAIL_ADDRESS_W, PR_SMTP_ADDRESS_W,    PR_RECIPIENT_TRACKSTATUS,
                                           PR_RECIPIENT_FLAGS,     PM::PR_RECIPIENT_TYPE};
    // If the recipient table cannot be opened, `rows` stays empty, and the organizer comes from
    // the sender below.
    if (PM::Succeeded(message.GetRecipientTable(0, table))) PM::QueryAllRows(*table, &columns, nullptr, nullptr, rows);

    std::set<std::string> removed;
    bool organizerSet = false;
    for (const PM::Row& row : rows) {
        const int64_t flags = Number(row, kFlags).value_or(0);
        const std::string entryId = Text(row, kEntryId);
        auto [source, address] = AddressOf(context, Text(row, kSmtp), Text(row, kAddrType), Text(row, kEmail), entryId);
        if (isException && (flags == kRemovedA || flags == kRemovedB)) {
            removed.insert(Platform::ToLower(address));
            continue;
        }
        Attendee a;
        a.displayName = Text(row, kName);
        LogMessage("DisplayName:%s", a.displayName);
        bool isOrganizer = false;
        if (flags == kOrganizer) {
            LogMessage("IS ORGANIZER");
            isOrganizer = true;
        } else if (isException && flags == kExceptionOrganizer) {
            LogMessage("IS ORGANIZER in Exception");
            isOrganizer = true;
        }
        LogMessage("RecpEmail Info: %d: %s", source, address);
        if (isOrganizer) {
            ConvertOrganizerAddress(context, address);
            if (address.empty()) {
                const size_t at = context.targetAccount.find('@');
                address = "noorganizer" + (at == std::string::npos ? std::string() : context.targetAccount.substr(at));
            }
        }
        // The target account's own row takes the item's response, or NeedsAction when there is
        // none (a task). Other rows take their tracking status when present; otherwise the
        // part-stat is left as it was.
        if (Same(address, context.targetAccount) || Same(a.displayName, context.localPart)) {
            a.partStat = responseStatus ? PartStatFromResponse(*responseStatus) : PartStat::NeedsAction;
        } else if (const auto track = Number(row, kTrack)) {
            a.partStat = PartStatFromResponse(static_cast<int32_t>(*track));
        }
        a.role = RoleFromRecipientType(static_cast<int32_t>(Number(row, kType).value_or(1)));
        a.cuType = a.role == Role::NonParticipant ? CuType::Resource : CuType::Individual;
        // The one-off entry id only fills a blank name or address and never overrides one already
        // found.
        if (a.displayName.empty() || address.empty()) {
            if (const auto oneOff = PM::ParseOneOffEntryId(entryId)) {
                if (a.displayName.empty()) a.displayName = oneOff->displayName;
                if (address.empty()) address = oneOff->emailAddress;
            }
        }
        a.address = address;
        // Organizer rows are dropped here too, which leaves `organizerSet` false and sends control
        // to the sender fallback.
        if (address.find('@') == std::string::npos) {
            LogMessage("Warning:Invalid attendee address. Attendee was removed.");
            continue;
        }
        // If several rows are organizers, the last kept one wins.
        if (isOrganizer) {
            a.role = Role::Chair;
            comp.organizer = a;
            organizerSet = true;
        } else {
            comp.attendees.push_back(a);
        }
    }

    // An exception inherits the master's attendees only when its own rows produced none, leaving
    // out those marked removed.
    if (isException && comp.attendees.empty() && master) {
        for (const Attendee& a : master->attendees) {
            if (removed.count(Platform::ToLower(a.address))) continue;
            Attendee copy = a;
            copy.displayName = NoQuotes(copy.displayName);
            comp.attendees.push_back(copy);
        }
    }
    if (!organizerSet) OrganizerFromSender(comp, message, context, master, isException);
}

}  // namespace Talvex::Mail::Convert
