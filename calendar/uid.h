// The UID of an item from the store's global object id (a byte string).
#pragma once

#include <string>
#include <string_view>

namespace Talvex::Mail {

// An id longer than 48 bytes whose bytes 40..47 read "vCal-Uid" carries the
// UID of the vCalendar item it came from as ASCII text from byte 52 up to a
// NUL (or the end of the id). Any other id, and one whose text is empty or
// holds anything but printable ASCII (it would not survive as XML text, and a
// UID must stay the same on every run), is written whole in hexadecimal, two
// uppercase digits per byte. An empty id gives an empty UID.
std::string UidFromGlobalObjectId(std::string_view globalObjectId);

}  // namespace Talvex::Mail
