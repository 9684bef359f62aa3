/*
 * Holds the message catalog in one function-local map, filled by parsing a catalog embedded in the
 * program and read by Text. Load and LoadLanguage choose the catalog, and Set replaces the map
 * outright.
 */
#include "core/catalog.h"

#include "core/embedded_catalogs.h"
#include "core/internal/catalog_parser.h"
#include "core/language.h"

namespace Talvex {
namespace {

CatalogEntries& Entries() {
    static CatalogEntries m;
    return m;
}

const EmbeddedCatalog* FindCatalog(std::string_view name) {
    for (const EmbeddedCatalog& c : EmbeddedCatalogs())
        if (c.language == name) return &c;
    return nullptr;
}

}  // namespace

void MessageCatalog::Load() { LoadLanguage(UserLanguageId()); }

int MessageCatalog::LoadLanguage(int languageId) {
    std::string_view name = CatalogNameForLanguage(languageId);
    const EmbeddedCatalog* catalog = FindCatalog(name);
    int loaded = languageId;
    // English is also loaded when "en" itself is asked for, and in both cases the result is
    // reported as kLanguageNeutral rather than the requested id.
    if (!catalog || name == "en") {
        catalog = FindCatalog("en");
        loaded = kLanguageNeutral;
    }
    // Without any catalog the map stays empty and every key shows as its name.
    Entries() = catalog ? ParseCatalog(catalog->bytes) : CatalogEntries();
    return loaded;
}

std::string MessageCatalog::Text(std::string_view key) {
    // The transparent comparator lets a string_view key be looked up without building a string.
    auto it = Entries().find(key);
    return it == Entries().end() ? std::string(key) : it->second;
}

void MessageCatalog::Set(std::map<std::string, std::string, std::less<>> entries) { Entries() = std::move(entries); }

}  // namespace Talvex
