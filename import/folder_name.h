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
// gives none; an empty name stays empty. (Tag names: a blank category is
// no tag.)
std::optional<CleanedName> CleanServerName(std::string_view name);

// CleanServerName for folders. A name the server
// cannot take as it is, and that would otherwise cost the folder with all
// its mail, gets a visible stand-in: an empty name or one of blanks only
// becomes kBlankFolderName, a name of dots only (".", "..") its dots in
// parentheses ("(.)", "(..)"). Always a name.
std::optional<CleanedName> CleanFolderName(std::string_view name);

inline constexpr const char* kBlankFolderName = "(blank)";

// The longest prefix of at most 128 characters (UTF-16 units, as the
// server counts).
std::string CutFolderName(std::string name);

// "{" + the entry ID's bytes from the 21st on in lowercase hex + "}": what
// tells apart folders whose names clean to the same text.
std::string EntryIdSuffix(std::string_view entryId);

// Lowercase hex of bytes, two digits a byte.
std::string HexBytes(std::string_view bytes);

}  // namespace Talvex
