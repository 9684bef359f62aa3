// Reading named properties of a message in one go: the names are resolved on
// the message (the store's name map answers), then read with their types. A
// binary value too large for GetProps (a recurrence blob with many exceptions)
// is read through its stream.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mapi/interfaces.h"

namespace Talvex::Oom {

struct NamedTag {
    const Platform::Mapi::Guid* set;
    uint32_t lid;
    uint32_t type;  // PT_LONG, PT_SYSTIME, PT_BINARY, ...
};

// One value per name, in order; a name the store does not know, or a value
// the message lacks, is an error value in its slot. Fails only when the
// message cannot be asked at all.
Platform::Mapi::HRESULT GetNamedValues(Platform::Mapi::MapiProp& object, const std::vector<NamedTag>& names,
                                       std::vector<Platform::Mapi::PropValue>& values);

}  // namespace Talvex::Oom
