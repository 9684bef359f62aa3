// The requests the import sends for a PST's appointments and tasks, written
// one file each, for the occurrence oracle to read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pst/pst.h"

namespace Talvex::Mail {

// Node ids of the messages of the folders named `names`, anywhere below the IPM subtree.
std::vector<Pst::Nid> MessagesOfFolders(const std::string& path, const std::vector<std::string>& names);

// Converts each item `nids` names, as the import does with the importing
// machine's zone, and writes its request to `dir`/<nid>.xml. Returns what
// went wrong: items that could not be opened, converted or built, and the
// problems a conversion reported; empty when every item went through.
std::vector<std::string> WriteRequests(const std::string& path, const std::vector<Pst::Nid>& nids,
                                       const std::filesystem::path& dir);

// Runs occurrence_oracle.py with `arguments`; its output, and its exit status in `status`.
std::string RunOracle(const std::string& arguments, const std::filesystem::path& scratch, int& status);

}  // namespace Talvex::Mail
