// The catalog sources core/locale/messages_<lang>.properties, compiled into
// the program by the build (see core/embed_catalogs.cmake).
#pragma once

#include <span>
#include <string_view>

namespace Talvex {

struct EmbeddedCatalog {
    std::string_view language;  // "en", "de", ...
    std::string_view bytes;
};

std::span<const EmbeddedCatalog> EmbeddedCatalogs();

}  // namespace Talvex
