// The closing lines and the --report file are made from one record: the
// numbers they show must be the same, totals must add up, and the file must
// replace an older one whole.
#include "app/run_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/catalog.h"
#include "tests/support/temp_dir.h"

namespace Talvex::App {
namespace {

// found is the sum of the three counts, there is one error text per failed item, and the single
// attempt counts as attempted everything imported or failed, but not the skipped items.
PstOutcome Pst(const std::string& path, int imported, int skipped, int failed, double seconds) {
    PstOutcome p;
    p.pst = path;
    p.account = "user@example.com";
    p.ran = true;
    p.found = imported + skipped + failed;
    p.imported = imported;
    p.skipped = skipped;
    p.failed = failed;
    for (int i = 0; i < failed; ++i) p.errors.push_back("refused " + std::to_string(i));
    p.seconds = seconds;
    ImportStatistics attempt;
    attempt.itemsAttempted = imported + failed;
    attempt.itemsSkipped = skipped;
    attempt.itemsImported = imported;
    // Durations are held in 1e7 ticks a second: 4.0 s gives 40,000,000.
    attempt.endTime = attempt.startTime + static_cast<int64_t>(seconds * 1e7);
    p.attempts.push_back(attempt);
    return p;
}

// The first import has a.pst (30 imported, 5 skipped, 1 failed) and b.pst (10 imported), 4 s each;
// the second never ran and keeps its reason in notRun.
RunReport TwoPsts() {
    RunReport report;
    report.configuration = "/etc/import.xml";
    report.seconds = 10;
    ImportOutcome first;
    first.index = 1;
    first.target = "user@example.com";
    first.ran = true;
    first.psts = {Pst("/p/a.pst", 30, 5, 1, 4.0), Pst("/p/b.pst", 10, 0, 0, 4.0)};
    ImportOutcome second;
    second.index = 2;
    second.notRun = "the account check failed";
    report.imports = {first, second};
    return report;
}

TEST(RunReport, LinesAndFileTellTheSameNumbers) {
    MessageCatalog::LoadLanguage(0);
    const RunReport report = TwoPsts();
    const PstOutcome& a = report.imports[0].psts[0];
    // The rate is imported items per second: 30 / 4.0 = 7.5.
    EXPECT_EQ(PstSummaryLine(a),
              "a.pst into user@example.com: 30 imported, 5 skipped (imported before), 1 failed, 0 warnings in 4.0 s "
              "(7.5 items/s)");
    // The run line totals both PSTs, 30 + 10 = 40, and divides by the run's own 10 s, not by the 8
    // s of its PSTs, giving 4.0.
    EXPECT_EQ(
        RunSummaryLine(report),
        "All 2 PST files: 40 imported, 5 skipped (imported before), 1 failed, 0 warnings in 10.0 s (4.0 items/s)");

    const auto json = nlohmann::json::parse(ReportJson(report));
    EXPECT_EQ(json["totals"]["psts"], 2);
    EXPECT_EQ(json["totals"]["imported"], 40);
    EXPECT_EQ(json["totals"]["skipped"], 5);
    EXPECT_EQ(json["totals"]["failed"], 1);
    const auto& pst = json["imports"][0]["psts"][0];
    EXPECT_EQ(pst["imported"], 30);
    EXPECT_EQ(pst["errors"], nlohmann::json::array({"refused 0"}));
    EXPECT_DOUBLE_EQ(pst["rate"].get<double>(), 7.5);
    // The attempt's counters are those of its statistics block.
    EXPECT_EQ(pst["attempts"][0]["attempted"], 31);
    EXPECT_EQ(pst["attempts"][0]["skipped"], 5);
    EXPECT_DOUBLE_EQ(pst["attempts"][0]["seconds"].get<double>(), 4.0);
    EXPECT_EQ(json["imports"][1]["ran"], false);
    EXPECT_EQ(json["imports"][1]["notRun"], "the account check failed");
    EXPECT_EQ(json["interrupted"], false);
}

TEST(RunReport, FileIsPrivateAndReplacedWhole) {
    MessageCatalog::LoadLanguage(0);
    TestSupport::TempDir dir;
    // The older, longer file must leave no trailing bytes behind, or the parse below would fail.
    const std::string path = dir.Write("report.json", std::string(100000, 'x'));  // an older, longer report
    std::string error;
    ASSERT_TRUE(WriteReport(TwoPsts(), path, error)) << error;
    EXPECT_EQ(nlohmann::json::parse(TestSupport::ReadFile(path))["totals"]["imported"], 40);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the report.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A directory that does not exist makes the write fail, with an error naming the path.
    EXPECT_FALSE(WriteReport(TwoPsts(), dir.Path() + "/missing/report.json", error));
    EXPECT_NE(error.find("missing/report.json"), std::string::npos);
}

// A job process of --jobs hands its record to its parent as its report: what
// the parent reads back must give the same closing lines and the same file.
TEST(RunReport, ReadBackGivesTheSameLinesAndFile) {
    MessageCatalog::LoadLanguage(0);
    RunReport report = TwoPsts();
    // These fields are not set by TwoPsts, so the round trip also covers the log, exit status,
    // problems, warnings and lost attachments.
    report.log = "/state/ZudIdezadIzu__01012026_000000.log";
    report.exitStatus = 3;
    report.problems = {"import.xml:4: unknown element"};
    report.imports[0].psts[0].warnings = {"attachment left out"};
    report.imports[0].psts[0].lostAttachments = 1;
    RunReport back;
    std::string error;
    ASSERT_TRUE(ReadReport(ReportJson(report), back, error)) << error;
    // Comparing the JSON text checks every field at once.
    EXPECT_EQ(ReportJson(back), ReportJson(report));
    EXPECT_EQ(RunSummaryLine(back), RunSummaryLine(report));
    // Empty input, a cut-off object, an array at the top and a non-array imports member are each
    // refused with an error.
    for (const char* broken : {"", "{", "[1, 2]", "{\"imports\": 3}"}) {
        RunReport ignored;
        EXPECT_FALSE(ReadReport(broken, ignored, error)) << broken;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace Talvex::App
