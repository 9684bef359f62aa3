// E-mail 1 to 3 of a contact: the four named properties that hold each one
// (address, original entry ID, address type, original display name) and the
// rule that makes the address sent to the server: SMTP and the server's own
// type as they are, Exchange addresses through the directory (falling back
// to the original display name), anything else not at all.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/mapi/interfaces.h"
#include "store/store.h"

namespace Talvex::MAPI {

namespace PM = Platform::Mapi;

// The parts of one e-mail, in the order its names are listed.
enum EmailPart : size_t { kEmailAddress, kEmailEntryId, kEmailType, kEmailOriginalName, kEmailPartCount };

// The names (address property set) of e-mail `number` (1..3), and the
// property type of each part.
std::array<PM::NamedProperty, kEmailPartCount> EmailNames(int number);
uint32_t EmailPartType(EmailPart part);

// The attribute value of one e-mail from the values read for its parts (an
// Exchange address translated by the session);
// none when its type or address is missing or the type is not one the
// server takes.
std::optional<std::string> EmailAttribute(const Session& session, const PM::PropValue& address,
                                          const PM::PropValue& entryId, const PM::PropValue& type,
                                          const PM::PropValue& originalName);

// E-mail `number` of a stored contact (a distribution list's member): the
// names resolved on the contact, the four values read, the rule applied.
// Throws HRException when the contact cannot be read.
std::optional<std::string> ReadContactEmail(const Session& session, PM::Message& contact, int number);

}  // namespace Talvex::MAPI
