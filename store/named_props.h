// The named properties the conversions read, resolved once per walk on the
// IPM subtree (created when the store lacks them) and kept per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/mapi/interfaces.h"

namespace Talvex::MAPI {

enum NamedProp : size_t {
    kTaskIsRecurring,
    kTaskRecurrence,
    kTaskOwner,
    kTaskStatus,
    kTaskPercentComplete,
    kTaskDateCompleted,
    kTaskComplete,
    kApptTimeZoneStruct,
    kApptTimeZoneDescription,
    kApptRecurrence,
    kApptExceptionReplaceTime,
    kMeetingGlobalObjectId,
    kMeetingCleanGlobalObjectId,
    kOwnUidFirst,
    kOwnUidSecond,
    kNamedPropTableSize,
    kKeywords = kNamedPropTableSize,
    kNamedPropCount
};

class NamedProps {
public:
    // Resolves the table and the categories name on `folder` for the calling
    // thread; true only when both resolutions succeed.
    static bool Init(Platform::Mapi::MapiProp& folder);
    // The tag (type PT_UNSPECIFIED) of a row on the calling thread; none when
    // it was not resolved.
    static std::optional<uint32_t> Tag(NamedProp row);
    // The names, in table order.
    static const Platform::Mapi::NamedProperty& Name(NamedProp row);
};

}  // namespace Talvex::MAPI
