// The properties-format parser of the message catalog.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Talvex {

using CatalogEntries = std::map<std::string, std::string, std::less<>>;

// Parses catalog source bytes. Text that starts with the UTF-16 byte-order
// mark (bytes FF FE) is read as UTF-16LE; anything else as 8-bit text whose
// bytes each become one UTF-16 unit by sign extension, so non-ASCII characters
// must be written as \uXXXX escapes. Keys and values come back as UTF-8.
CatalogEntries ParseCatalog(std::string_view bytes);

}  // namespace Talvex
