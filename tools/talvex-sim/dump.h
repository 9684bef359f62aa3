#pragma once
// Writes the simulator's state and every stored message to a directory.
#include "tools/talvex-sim/store.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Talvex::Sim {

// state.json (the given state) and ACCOUNT/ID.eml; account names are reduced
// to safe file names. Throws std::runtime_error when the directory cannot be
// written.
void WriteDumpFiles(const std::string& dir, const nlohmann::json& state, const Store& store);

// A file name made from outside text: letters, digits and @ . _ - only, never
// "." or "..".
std::string SafeFileName(const std::string& text);

}  // namespace Talvex::Sim
