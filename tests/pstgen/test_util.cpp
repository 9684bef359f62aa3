/*
 * Implements the shared helpers: a shell runner that discards all output, a whole-stream reader,
 * and the fixture list.
 */
#include "tests/pstgen/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace Talvex::PstGen::Testing {

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string ReadAll(const Pst::ValueStream& stream) {
    std::string out(stream.Size(), '\0');
    // A failed read is recorded as a test failure, and the string is still returned, holding
    // zeros.
    EXPECT_TRUE(stream.Read(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size())).ok());
    return out;
}

std::vector<std::string> PstgenFixtures() {
    std::vector<std::string> out = {"mail_basic", "item_kinds"};
    for (const auto& e : std::filesystem::directory_iterator(TALVEX_SOURCE_DIR "/tests/fixtures")) {
        std::string stem = e.path().stem().string();
        if (e.path().extension() == ".json" && stem.rfind("pstgen_", 0) == 0) out.push_back(stem);
    }
    // The two named fixtures stay first; only the pstgen_ names after them are sorted.
    std::sort(out.begin() + 2, out.end());
    return out;
}

}  // namespace Talvex::PstGen::Testing
