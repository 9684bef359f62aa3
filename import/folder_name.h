// Folder and tag names as the server accepts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Talvex {

struct CleanedName {
    std::string text;
    bool changed = false;
};

// Control characters become blanks; ":" becomes "|", a double quote "'";
// "\" and "/" at the first position become "-", a "/" elsewhere "\";
// surrounding blanks go (which counts as a change). A name of blanks only
// gives none; an empty name stays empty.
std::optional<CleanedName> CleanFolderName(std::string_view name);

// The longest prefix of at most 128 characters (UTF-16 units, as the
// server counts).
std::string CutFolderName(std::string name);

// "{" + the entry ID's bytes from the 21st on in lowercase hex + "}": what
// tells apart folders whose names clean to the same text.
std::string EntryIdSuffix(std::string_view entryId);

// Lowercase hex of bytes, two digits a byte.
std::string HexBytes(std::string_view bytes);

}  // namespace Talvex
