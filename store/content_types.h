// The MIME content type registered on this system for a file extension.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Talvex::MAPI {

// From /etc/mime.types, then shared-mime-info's globs, then a small built-in
// table. `extension` may start with "." and is compared without regard to
// case; none when nothing knows it.
std::optional<std::string> ContentTypeForExtension(const std::string& extension);

// The same over other type files (tests): mime.types-style and globs-style.
std::optional<std::string> ContentTypeForExtension(const std::string& extension,
                                                   const std::vector<std::string>& mimeTypesFiles,
                                                   const std::vector<std::string>& globsFiles);

}  // namespace Talvex::MAPI
