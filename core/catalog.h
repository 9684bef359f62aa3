// The message catalog: catalog key -> user-visible text, in the user's language.
// Loaded once at start-up and read-only afterwards, so lookups take no lock.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace Talvex {

class MessageCatalog {
public:
    // Selects the catalog for the user's language (LC_ALL, LC_MESSAGES, LANG)
    // and parses it.
    static void Load();
    // Loads the catalog of a Windows language identifier; a language without
    // a catalog of its own gets the English one. Returns the identifier of the
    // catalog actually loaded (0 for English; 1034 and 3082 share one).
    static int LoadLanguage(int languageId);
    // The text stored for `key`, or the key itself when it has none.
    static std::string Text(std::string_view key);
    // Replaces the whole catalog (start-up and tests).
    static void Set(std::map<std::string, std::string, std::less<>> entries);
};

}  // namespace Talvex
