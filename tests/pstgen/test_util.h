// Helpers shared by the writer tests: temporary directories, files, shell
// commands (for the independent readers) and value streams.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pst/pst.h"
#include "tests/support/temp_dir.h"

namespace Talvex::PstGen::Testing {

struct TempDir : TestSupport::TempDir {
    const std::filesystem::path path{Path()};
};

inline std::string ReadFile(const std::filesystem::path& p) { return TestSupport::ReadFile(p.string()); }
// Runs a shell command with its output discarded; its exit status.
int Shell(const std::string& command);
std::string ReadAll(const Pst::ValueStream& stream);
// The fixtures this tool owns (tests/fixtures/<name>.json): mail_basic,
// item_kinds and every pstgen_*.
std::vector<std::string> PstgenFixtures();

}  // namespace Talvex::PstGen::Testing
