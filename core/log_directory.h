// The directory of log files, progress logs and dumps: the program's state
// directory $XDG_STATE_HOME/talvex (by default ~/.local/state/talvex),
// private to the user (0700).
//
// It must outlast the process and a reboot: the progress logs in it are what
// lets a second run skip the items an earlier one imported, and losing them
// (as a cleaned /tmp would) means a mailbox full of duplicates. Earlier
// versions kept it in $TMPDIR/RIDORIImportWizard; progress logs found there
// are moved over. Temporary files stay in $TMPDIR.
#pragma once

#include <string>
#include <vector>

namespace Talvex {

inline constexpr const char* kStateDirectoryName = "talvex";
// The old place, under the temporary directory.
inline constexpr const char* kOldLogDirectoryName = "RIDORIImportWizard";

// $TMPDIR when it names an absolute path, else /tmp.
std::string TemporaryDirectory();

// $XDG_STATE_HOME when it names an absolute path, else $HOME/.local/state
// ($HOME from the environment, else the user database); "" when neither
// gives a home.
std::string StateHome();

// Creates (mode 0700, with any missing parents 0700) or reuses
// <StateHome()>/talvex and returns its path, after moving the progress logs
// of the old place into it (`notes` gets one line per file moved or left).
// A directory another user could have planted must not receive our files:
// when that name is a symlink, not a directory, or owned by someone else,
// <StateHome()>/talvex-<uid> is used under the same rules. Returns "" (with
// the reason in `error`) when neither can be used.
std::string PrepareLogDirectory(std::string* error = nullptr, std::vector<std::string>* notes = nullptr);

// The directory part of that for a given parent: <parent>/talvex or
// <parent>/talvex-<uid>; no progress logs are moved.
std::string PrepareLogDirectoryIn(const std::string& parent, std::string* error = nullptr);

// Moves every progress log (*.status) of <oldParent>/RIDORIImportWizard and
// <oldParent>/RIDORIImportWizard-<uid> into `directory`, unless a file of
// that name is there already (the newer one wins; the old file stays). Only
// our own directories and regular files are looked at. Returns one line per
// file for the log.
std::vector<std::string> MoveOldProgressLogs(const std::string& oldParent, const std::string& directory);

}  // namespace Talvex
