// The user's interface language, as Windows language identifiers: the
// catalogs are keyed by them.
#pragma once

#include <string_view>

namespace Talvex {

inline constexpr int kLanguageNeutral = 0;
inline constexpr int kLanguageGerman = 1031;
inline constexpr int kLanguageSpanishTraditional = 1034;
inline constexpr int kLanguageFrench = 1036;
inline constexpr int kLanguageItalian = 1040;
inline constexpr int kLanguageJapanese = 1041;
inline constexpr int kLanguageSpanish = 3082;

// The language of a POSIX locale name such as "de_DE.UTF-8": de -> 1031,
// es -> 3082, fr -> 1036, it -> 1040, ja -> 1041; anything else -> 0.
int LanguageIdFromLocale(std::string_view locale);

// The language of the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty.
int UserLanguageId();

// The catalog file suffix of a language ("de", ...; "en" for 0 and every
// language without a catalog name of its own).
std::string_view CatalogNameForLanguage(int languageId);

}  // namespace Talvex
