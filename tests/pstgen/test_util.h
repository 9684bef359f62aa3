// Helpers shared by the writer tests: temporary directories, files, shell
// commands (for the independent readers) and value streams.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pst/pst.h"

namespace Talvex::PstGen::Testing {

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

std::string ReadFile(const std::filesystem::path& p);
// Runs a shell command with its output discarded; its exit status.
int Shell(const std::string& command);
std::string ReadAll(const Pst::ValueStream& stream);
// The fixtures this tool owns (tests/fixtures/<name>.json): mail_basic,
// item_kinds and every pstgen_*.
std::vector<std::string> PstgenFixtures();

}  // namespace Talvex::PstGen::Testing
