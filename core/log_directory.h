// The directory of log files, progress logs and dumps: "RIDORIImportWizard"
// in the temporary directory, private to the user.
#pragma once

#include <string>

namespace Talvex {

inline constexpr const char* kLogDirectoryName = "RIDORIImportWizard";

// $TMPDIR when it names an absolute path, else /tmp.
std::string TemporaryDirectory();

// Creates (mode 0700) or reuses <temp>/RIDORIImportWizard and returns its
// path. A shared temporary directory must not let another user read or
// redirect our files: when that name is a symlink, not a directory, or owned
// by someone else, <temp>/RIDORIImportWizard-<uid> is used under the same
// rules. Returns "" (with the reason in `error`) when neither can be used.
std::string PrepareLogDirectory(std::string* error = nullptr);

// The same for a given parent directory.
std::string PrepareLogDirectoryIn(const std::string& parent, std::string* error = nullptr);

}  // namespace Talvex
