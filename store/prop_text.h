// One value of a property read, as text or bytes, whatever its size: a value
// too large for the read comes through its stream, and a value the file
// holds but cannot give back (a damaged block) fails the item, so that the
// walk reports it instead of the value seeming never to have existed.
#pragma once

#include <optional>
#include <string>

#include "platform/mapi/interfaces.h"

namespace Talvex::MAPI {

// The value `read` that GetProps gave for `tag` of `object`: its text or
// bytes, none when the object has no such property. Throws HRException when
// the value is damaged or its stream cannot be read. Text read through a
// stream ends at its first NUL, as a stored string does.
std::optional<std::string> ReadValueText(Platform::Mapi::MapiProp& object, const Platform::Mapi::PropValue& read,
                                         uint32_t tag);

}  // namespace Talvex::MAPI
