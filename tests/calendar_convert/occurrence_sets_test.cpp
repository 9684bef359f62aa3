// Acceptance of the calendar conversion against an oracle that shares no
// code with it: every appointment and task of the pstgen fixture
// calendar_rules.pst is converted and built into the request the import
// sends, with the importing machine in three zones; occurrence_oracle.py then
// expands each request's rule with python3-dateutil and compares the set of
// occurrences (start, end, subject, location) with the set the fixture's
// description gives, and each task field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "request_files.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Mail {
namespace {

namespace fs = std::filesystem;

const std::string kFixture = TALVEX_FIXTURE_DIR "/calendar_rules.pst";
const std::string kDescription = TALVEX_SOURCE_DIR "/tests/fixtures/calendar_rules.json";

TEST(OccurrenceSets, EveryRequestDescribesTheOccurrencesThePstDescribes) {
    const std::vector<Pst::Nid> nids = MessagesOfFolders(kFixture, {"Calendar", "Tasks"});
    ASSERT_EQ(nids.size(), 15u);

    TestSupport::TempDir scratch;
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/Sao_Paulo"}) {
        SCOPED_TRACE(zone);
        TestSupport::ScopedTz tz(zone);
        const fs::path dir = fs::path(scratch.Path()) / fs::path(zone).filename();
        fs::create_directories(dir);
        const std::vector<std::string> problems = WriteRequests(kFixture, nids, dir);
        EXPECT_TRUE(problems.empty()) << problems.front();
        int rc = 0;
        const std::string output = RunOracle(kDescription + " " + dir.string(), dir, rc);
        EXPECT_EQ(rc, 0) << output;
        // The oracle's count, so that a run that compared nothing cannot pass.
        EXPECT_NE(output.find("15 items, 501 occurrences compared, 0 differences"), std::string::npos) << output;
        std::cout << zone << ": " << output;
    }
}

}  // namespace
}  // namespace Talvex::Mail
