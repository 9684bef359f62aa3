// qvr-import's own switches as an administrator uses them: --dry-run checks
// everything and changes nothing, --report tells the numbers of the log's
// statistics blocks, and a wrong command line stops before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSample = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";

// Items the server holds for the user that the progress log records: mails
// and contacts (contacts are the server's contact records, not messages).
size_t RecordedItems(const json& state, const std::string& user) {
    const json& box = Mailbox(state, user);
    return box.at("messages").size() + box.value("contacts", json::array()).size() +
           box.value("calendar", json::array()).size();
}

size_t ProgressLogs(const Sandbox& box) {
    size_t n = 0;
    for (const std::string& file : box.LogDirectoryFiles()) n += fs::path(file).extension() == ".status";
    return n;
}

// The numbers of one line of the statistics blocks in the log, in order.
std::vector<int> BlockNumbers(const std::string& log, const std::string& line) {
    std::vector<int> numbers;
    const std::regex pattern("\\(MI\\): +" + line + " +: (\\d+)");
    for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

TEST(CommandLineE2E, DryRunChangesNothingAndSaysWhatWouldHappen) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    const std::string config = box.Write("import.xml", ConfigXml(parts));
    const size_t foldersBefore = Mailbox(sim->State(), "user@example.com").at("folders").size();

    RunResult dry = RunQvrImport(box, {"-NoPause", "--dry-run", config});
    EXPECT_EQ(dry.exitStatus, 0) << dry.output;
    EXPECT_NE(dry.output.find("Dry run: " + kSample + " into user@example.com would bring in:"), std::string::npos)
        << dry.output;
    EXPECT_NE(dry.output.find("  /Inbox: 8 mails\n"), std::string::npos) << dry.output;
    EXPECT_NE(dry.output.find("would create the folder /Custom Folder 1 -> Custom Folder 1"), std::string::npos);
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("folders").size(), foldersBefore);
    EXPECT_EQ(ProgressLogs(box), 0u) << "a dry run records nothing";

    ASSERT_EQ(RunQvrImport(box, {"-NoPause", config}).exitStatus, 0);
    const size_t imported = RecordedItems(sim->State(), "user@example.com");
    RunResult again = RunQvrImport(box, {"-NoPause", "--dry-run", config});
    EXPECT_EQ(again.exitStatus, 0) << again.output;
    EXPECT_NE(again.output.find("already imported by an earlier run: " + std::to_string(imported) + " items"),
              std::string::npos)
        << again.output;
    EXPECT_EQ(again.output.find("would create the folder"), std::string::npos) << "the folders exist now";
    EXPECT_EQ(RecordedItems(sim->State(), "user@example.com"), imported);
}

TEST(CommandLineE2E, ReportTellsTheNumbersOfTheStatisticsBlocks) {
    // One mail is refused: the report must say which and why.
    auto sim = StartSim(R"(, "faults": {"failMarkers": [{"marker": "Multiple attachments"}]})");
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    const std::string config = box.Write("import.xml", ConfigXml(parts));
    const std::string reportPath = box.Root() + "/report.json";

    RunResult run = RunQvrImport(box, {"-NoPause", "--report", reportPath, config});
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    const json report = json::parse(ReadFile(reportPath));
    const json& pst = report.at("imports").at(0).at("psts").at(0);
    const std::string log = ReadFile(box.CommandLineLog());
    EXPECT_EQ(report.at("exitStatus"), 3);
    EXPECT_EQ(report.at("log"), box.CommandLineLog());
    EXPECT_EQ(pst.at("imported"), RecordedItems(sim->State(), "user@example.com"));
    // Two mails of that subject (Inbox and Sent Items), both refused, each with the server's reason.
    EXPECT_EQ(pst.at("failed"), 2);
    ASSERT_EQ(pst.at("errors").size(), 2u);
    for (const json& error : pst.at("errors"))
        EXPECT_NE(error.get<std::string>().find("injected fault for marker Multiple attachments"), std::string::npos)
            << error;
    ASSERT_EQ(pst.at("attempts").size(), 1u);
    EXPECT_EQ(BlockNumbers(log, "Number of items attempted"),
              std::vector<int>{pst.at("attempts").at(0).at("attempted").get<int>()});
    EXPECT_EQ(BlockNumbers(log, "Number of items skipped"),
              std::vector<int>{pst.at("attempts").at(0).at("skipped").get<int>()});
    EXPECT_EQ(report.at("totals").at("imported"), pst.at("imported"));
    // The closing line on the console says the same.
    EXPECT_NE(run.output.find("outlook-sample.pst into user@example.com: " +
                              std::to_string(pst.at("imported").get<int>()) + " imported, 0 skipped"),
              std::string::npos)
        << run.output;

    // A second run skips what the first imported, and says so in both places.
    RunResult second = RunQvrImport(box, {"-NoPause", "--report", reportPath, config});
    const json again = json::parse(ReadFile(reportPath));
    const json& secondPst = again.at("imports").at(0).at("psts").at(0);
    EXPECT_EQ(secondPst.at("skipped"), pst.at("imported"));
    EXPECT_EQ(secondPst.at("imported"), 0);
    const std::string secondLog = ReadFile(again.at("log").get<std::string>());
    EXPECT_EQ(BlockNumbers(secondLog, "Number of items skipped"),
              std::vector<int>{secondPst.at("attempts").at(0).at("skipped").get<int>()});
}

TEST(CommandLineE2E, AnImportElementWithATypoIsNamedAndTheExitStatusSaysSo) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    parts.options = "<importJunk>no</importJunk>";
    // The second element misspells TargetAccount: before, it was silently never selected.
    parts.import =
        "<Import TargetAccount='user' Server='sim' Data='d' Options='o'/>\n"
        "<Import TargetAcount='user' Server='sim' Data='d' Options='o'/>";
    const std::string config = box.Write("import.xml", ConfigXml(parts));
    RunResult run = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    // ConfigXml writes the Options on line 5 and the Import elements on lines 7 and 8.
    EXPECT_NE(run.output.find(config + ":5:19: warning: <importJunk>no</importJunk> reads as 0 (off)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(config + ":8:9: warning: unknown attribute TargetAcount of <Import> is not read (did "
                                       "you mean TargetAccount?)"),
              std::string::npos);
    EXPECT_NE(run.output.find(config + ":8:1: error: <Import> lacks TargetAccount: it is not imported"),
              std::string::npos);
    // The good element ran all the same.
    EXPECT_GT(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
}

TEST(CommandLineE2E, WrongCommandLinesStopBeforeAnythingRuns) {
    Sandbox box;
    const std::string config = box.Write("import.xml", "<QVRImport/>");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-NoPause", "--frobnicate", config}, "unknown option --frobnicate"},
        {{"-NoPause"}, "no configuration file given"},
        {{"-NoPause", config, config}, "one configuration file at a time"},
        {{"-NoPause", "--report", box.Root() + "/missing/dir/r.json", config}, "--report"},
    };
    for (const Case& c : cases) {
        RunResult run = RunQvrImport(box, c.args);
        EXPECT_EQ(run.exitStatus, 2) << c.says;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(box.LogDirectory())) << "nothing may run: " << c.says;
    }
}

}  // namespace
}  // namespace Talvex::E2E
