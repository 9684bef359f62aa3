// The Message-ID of a converted mail. Threading and duplicate detection in
// the user's mail client rely on the ID the mail was sent with, so a stored
// ID goes out exactly as it stands whenever it is one "<...>" token, even in
// forms stricter readers frown at (Outlook writes "<x$y$z$@local@domain>").
// Only an item without a usable ID gets one made up, and that one is made
// from the item's search key, so that the same item imported twice, or from
// two copies of a file, carries the same ID.
#pragma once

#include <optional>
#include <string>

namespace Talvex::MAPI {

// The stored ID as a header value: "<" and ">" added to a bare one; none for
// text that is not a single token (blanks, control characters, 8-bit bytes,
// angle brackets inside, empty).
std::optional<std::string> UsableMessageId(const std::string& stored);

// "<hex of the key@pst-import.invalid>" for an item without one; none for an
// empty key.
std::optional<std::string> MadeUpMessageId(const std::string& itemKey);

}  // namespace Talvex::MAPI
