// The message catalog: catalog key -> user-visible text, in the user's language.
// Loaded once at start-up and read-only afterwards, so lookups take no lock.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace Talvex {

class MessageCatalog {
public:
    // Selects the catalog for the user's language and parses it.
    static void Load();
    // The text stored for `key`, or the key itself when it has none.
    static std::string Text(std::string_view key);
    // Replaces the whole catalog (start-up and tests).
    static void Set(std::map<std::string, std::string, std::less<>> entries);
};

}  // namespace Talvex
