// Catalog texts on widgets. Every label, caption, button and message of the
// wizard is a catalog key looked up here; the catalog's "&" marks the
// mnemonic exactly as Qt reads it, so texts go onto widgets unchanged.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "core/catalog.h"
#include "core/format.h"

namespace Talvex::Wizard {

inline QString ToQt(const std::string& text) { return QString::fromStdString(text); }
inline std::string FromQt(const QString& text) { return text.toStdString(); }

// The text of `key` in the user's language (the key itself when it has none).
inline QString Tr(std::string_view key) { return ToQt(MessageCatalog::Text(key)); }

// A catalog text used as a printf format, filled with `args`.
template <class... A>
std::string TrFormat(std::string_view key, const A&... args) {
    return Format(MessageCatalog::Text(key), args...);
}

// The text with its mnemonic marker removed ("B&rowse..." -> "Browse..."),
// for accessible names and tool tips.
QString WithoutMnemonic(const QString& text);

// A text as connection messages show it: 21 characters or more are cut to the
// first 20 followed by "...", so a long host or user name cannot push the
// rest of the message out of the box.
std::string ShortenedForMessage(const std::string& text);

}  // namespace Talvex::Wizard
