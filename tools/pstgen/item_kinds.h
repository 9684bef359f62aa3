// The common item kinds a fixture needs, as the properties Outlook gives them:
// categories, follow-up flags, compressed RTF bodies, contacts,
// distribution lists and tasks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/addresses.h"
#include "tools/pstgen/recurrence.h"

namespace Talvex::PstGen {

// The tag of a named property (GUID + LID) of `type`, registered in the store's map.
uint32_t Named(Platform::Mapi::MemoryStore& store, const Platform::Mapi::Guid& guid, uint32_t lid, uint32_t type);

void SetCategories(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m,
                   const std::vector<std::string>& categories);
void SetFollowUpFlag(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, const std::string& request);

// RTF documents for plain text and for HTML encapsulated in RTF.
std::string RtfFromText(const std::string& utf8);
std::string RtfFromHtml(const std::string& html);
// PR_RTF_COMPRESSED from an RTF document.
void SetRtfBody(Platform::Mapi::MessageData& m, const std::string& rtf);

// Contact fields by their JSON names ("givenName", "email", ...); false for an unknown name.
bool SetContactField(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, const std::string& field,
                     const std::string& value);
// E-mail `number` (1..3) of a contact from an address: an SMTP address as
// SetContactField stores it, an Exchange address with type EX, the legacy DN,
// the address-book entry ID as original entry ID and the display name as
// original display name.
void SetContactEmail(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, int number,
                     const Address& address);
// PidLidFileUnderId: which rule files the contact (0x8017 "Last, First", ...).
void SetFileUnderId(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, uint32_t id);
// The picture attachment (`name` ContactPicture.jpg unless older Outlook's
// AttachPicture.jpg is wanted).
void SetContactPicture(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, std::string jpeg,
                       const std::string& name = "ContactPicture.jpg");
// A distribution-list member entry ID: wrapper provider, type byte, the member's own entry ID.
std::string WrappedEntryId(uint8_t type, const std::string& embedded);
// A member of a distribution list: an address, or a contact of the same
// store (its PST entry ID, which of its e-mail addresses, and that address).
struct ListMember {
    Address address;
    std::string contactEntryId;
    int emailIndex = 1;              // Email1..Email3
    std::optional<std::string> raw;  // these bytes in both lists instead (a damaged member)
};
// A distribution list: SMTP addresses as bare one-off entry IDs, Exchange
// addresses and contacts wrapped; the one-off list names every member unless
// `withOneOffs` is false (writers that keep only the member entry IDs).
void MakeDistributionList(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, const std::string& name,
                          const std::vector<ListMember>& members, bool withOneOffs = true);

// A task: status (0 not started .. 2 complete), percent done (0..1), start
// and due times (FILETIME ticks, 0 for none).
struct TaskFields {
    int64_t status = 0;
    double percentComplete = 0;
    int64_t start = 0;
    int64_t due = 0;
    std::optional<Recurrence> recurrence;  // PidLidTaskRecurrence (a bare RecurrencePattern)
};
void MakeTask(Platform::Mapi::MemoryStore& store, Platform::Mapi::MessageData& m, const TaskFields& task);

}  // namespace Talvex::PstGen
