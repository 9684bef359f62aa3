#pragma once
// Text rules the server applies to names and numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Talvex::Sim {

// Lower case over Unicode code points, for names the server compares
// without regard to case.
std::string FoldCase(const std::string& utf8);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Names of folders and tags: not blank, at most 128 characters, no control
// characters and none of : / "
bool IsValidItemName(const std::string& utf8);

// Whole-string signed decimal; nullopt for anything else.
std::optional<int64_t> ParseInt(const std::string& text);
std::vector<std::string> Split(const std::string& text, char separator);

}  // namespace Talvex::Sim
