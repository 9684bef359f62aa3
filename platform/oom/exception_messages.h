// The changed occurrences' own items: each is an embedded message in a
// hidden attachment of the series, of class
// IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}, carrying the start
// of the occurrence it replaces (PidLidExceptionReplaceTime, UTC). An
// attachment that should hold one but cannot be opened is named in the
// problems, so the caller can report that occurrence while the rest of the
// series goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/interfaces.h"
#include "platform/oom/appointment_item.h"

namespace Talvex::Oom {

inline constexpr const char* kExceptionMessageClass = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

struct ExceptionMessage {
    uint32_t attachNum = 0;
    std::shared_ptr<Platform::Mapi::Message> message;
    AppointmentItem item;  // its replace time is set
};

struct ExceptionMessages {
    std::vector<ExceptionMessage> messages;
    std::vector<std::string> problems;
};

ExceptionMessages OpenExceptionMessages(Platform::Mapi::Message& master);

// The message of a changed occurrence: the one whose replace time is the
// instant of the occurrence's original start. `wallToUtc` turns a time on the
// series' wall clock (seconds since 1970) into UTC; it knows the series' zone.
const ExceptionMessage* FindExceptionMessage(const ExceptionMessages& all, double originalDate,
                                             const std::function<std::optional<int64_t>(int64_t)>& wallToUtc);

// The object model's item lookup: the message of the store with that entry
// id. Fails with the store's result code.
Platform::Mapi::HRESULT GetItemFromId(Platform::Mapi::MsgStore& store, const std::string& entryId,
                                      std::shared_ptr<Platform::Mapi::Message>& out);

}  // namespace Talvex::Oom
