/*
 * Turns PST folder and category names into text the server accepts. CleanFolderName builds on
 * CleanServerName and replaces names that would otherwise be lost. CutFolderName limits the length
 * in UTF-16 units, and EntryIdSuffix builds a hex tag from the tail of an entry ID to tell
 * colliding names apart.
 */
#include "import/folder_name.h"

#include "core/utf16.h"

namespace Talvex {

std::optional<CleanedName> CleanServerName(std::string_view name) {
    CleanedName out;
    out.text.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        char replacement = c;
        // Bytes below 32 become blanks; the bytes of multi-byte UTF-8 characters are all 128 or
        // above and pass through unchanged.
        if (static_cast<unsigned char>(c) < 32) replacement = ' ';
        else if (c == '\\' && i == 0) replacement = '-';
        else if (c == ':') replacement = '|';
        else if (c == '"') replacement = '\'';
        else if (c == '/') replacement = i == 0 ? '-' : '\\';
        if (replacement != c) out.changed = true;
        out.text += replacement;
    }
    const size_t first = out.text.find_first_not_of(' ');
    if (first == std::string::npos) {
        // Empty input stays empty, while input made only of blanks or control characters gives
        // none.
        if (out.text.empty()) return out;
        return std::nullopt;
    }
    const size_t last = out.text.find_last_not_of(' ');
    if (first != 0 || last + 1 != out.text.size()) {
        out.text = out.text.substr(first, last + 1 - first);
        out.changed = true;
    }
    return out;
}

std::optional<CleanedName> CleanFolderName(std::string_view name) {
    std::optional<CleanedName> out = CleanServerName(name);
    if (!out || out->text.empty()) return CleanedName{kBlankFolderName, true};
    if (out->text.find_first_not_of('.') == std::string::npos) return CleanedName{"(" + out->text + ")", true};
    return out;
}

std::string CutFolderName(std::string name) {
    constexpr size_t kMaxFolderNameUnits = 128;
    // A name's byte length is never less than its UTF-16 unit count, so a name this short needs no
    // scan.
    if (name.size() <= kMaxFolderNameUnits) return name;
    return CutToUtf16Units(name, kMaxFolderNameUnits);
}

std::string HexBytes(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        text += digits[u >> 4];
        text += digits[u & 0xF];
    }
    return text;
}

std::string EntryIdSuffix(std::string_view entryId) {
    // An entry ID of 20 bytes or fewer gives "{}".
    return "{" + HexBytes(entryId.size() > 20 ? entryId.substr(20) : std::string_view()) + "}";
}

}  // namespace Talvex
