// Names of well-known property tags ("PidTagSubject"), so that a property
// listing reads without a reference table at hand. Names follow the
// published property list of the Outlook formats; an id missing here is
// shown by number only.
#pragma once

#include <cstdint>
#include <string>

namespace Talvex::PstDump {

// The name of a property below 0x8000 by its tag (id and type: a few ids
// carry different names for different types); "" when unknown.
std::string KnownTagName(uint32_t tag);

}  // namespace Talvex::PstDump
