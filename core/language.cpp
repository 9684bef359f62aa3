/*
 * Maps POSIX locale names to the language identifiers in kLanguages, and those identifiers back to
 * catalog names.
 */
#include "core/language.h"

#include <cstdlib>

namespace Talvex {
namespace {

struct Language {
    std::string_view code;
    int id;
};

constexpr Language kLanguages[] = {
    {"de", kLanguageGerman},  {"es", kLanguageSpanish},  {"fr", kLanguageFrench},
    {"it", kLanguageItalian}, {"ja", kLanguageJapanese},
};

}  // namespace

int LanguageIdFromLocale(std::string_view locale) {
    // The code ends at the first '_', '.' or '@': "fr_CA.UTF-8" gives "fr"; the match is
    // case-sensitive.
    std::string_view code = locale.substr(0, locale.find_first_of("_.@"));
    for (const Language& l : kLanguages)
        if (code == l.code) return l.id;
    return kLanguageNeutral;
}

int UserLanguageId() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        // The first non-empty variable decides, even when it names a language with no catalog.
        if (v && *v) return LanguageIdFromLocale(v);
    }
    return kLanguageNeutral;
}

std::string_view CatalogNameForLanguage(int languageId) {
    // 1034 shares the catalog of 3082, so both give "es".
    if (languageId == kLanguageSpanishTraditional) languageId = kLanguageSpanish;
    for (const Language& l : kLanguages)
        if (languageId == l.id) return l.code;
    return "en";
}

}  // namespace Talvex
