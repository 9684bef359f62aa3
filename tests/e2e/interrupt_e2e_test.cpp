// Ctrl-C and SIGTERM during an import, at a terminal: the import stops
// between items, the terminal is given back, the summary says how to go on,
// and the next run brings in exactly what was left: nothing missing, nothing
// twice. A second Ctrl-C stops at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kMails = 300;

// A generated PST of kMails mails whose subjects say "Message N:".
std::string GeneratedPst(const Sandbox& box) {
    const std::string pstgen = TALVEX_BINARY_DIR "/bin/pstgen";
    const std::string pst = box.Root() + "/large.pst";
    const std::string command =
        pstgen + " --generate --messages " + std::to_string(kMails) + " --seed 11 -o " + pst + " >/dev/null";
    return fs::exists(pstgen) && std::system(command.c_str()) == 0 ? pst : "";
}

// The configuration that imports GeneratedPst() into user@example.com on
// `sim`; "" when pstgen is not there to write it.
std::string LargeImportConfig(const Sandbox& box, const Sim::SimServer& sim) {
    const std::string pst = GeneratedPst(box);
    if (pst.empty()) return "";
    ConfigParts parts;
    parts.port = sim.Port();
    parts.psts = {pst};
    return box.Write("import.xml", ConfigXml(parts));
}

int Uploads(const Sim::SimServer& sim) { return sim.State().at("counters").at("upload").at("requests").get<int>(); }

bool WaitForUploads(const Sim::SimServer& sim, int count) {
    for (int i = 0; i < 2000; ++i) {
        if (Uploads(sim) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The terminal is back as it was: the last switch to the alternate screen
// and the last hiding of the cursor were both undone.
void ExpectTerminalGivenBack(const std::string& screen) {
    const size_t entered = screen.rfind("\x1b[?1049h"), left = screen.rfind("\x1b[?1049l");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_TRUE(left != std::string::npos && left > entered) << "still on the alternate screen";
    const size_t hidden = screen.rfind("\x1b[?25l"), shown = screen.rfind("\x1b[?25h");
    EXPECT_TRUE(shown != std::string::npos && shown > hidden) << "cursor left hidden";
}

// Subject number -> copies in the mailbox. A subject with non-ASCII text is
// an encoded word, where the blank is "_" and the colon "=3A".
std::map<std::string, size_t> Copies(const Sim::SimServer& sim) {
    std::map<std::string, size_t> copies;
    const json state = sim.State();
    for (const json& m : Mailbox(state, "user@example.com").at("messages")) {
        auto mime = sim.MessageMime("user@example.com", m.at("id").get<int64_t>());
        std::smatch subject;
        if (mime && std::regex_search(*mime, subject, std::regex("Message[_ ](\\d+)(:|=3A)"))) ++copies[subject[1]];
    }
    return copies;
}

TEST(InterruptE2E, CtrlCStopsBetweenItemsAndTheNextRunBringsInTheRest) {
    Sandbox box;
    auto sim = StartSim(R"(, "faults": {"delayMs": 10})");
    const std::string config = LargeImportConfig(box, *sim);
    if (config.empty()) GTEST_SKIP() << "pstgen is not built";

    TerminalRun run(box, {"-NoPause", config});
    ASSERT_TRUE(WaitForUploads(*sim, 40));
    run.Type("\x03");
    RunResult stopped = run.Finish();
    EXPECT_EQ(stopped.exitStatus, 130) << stopped.output;
    ExpectTerminalGivenBack(stopped.output);
    EXPECT_NE(stopped.output.find("Stopping after the current item"), std::string::npos);
    EXPECT_NE(stopped.output.find("large.pst into user@example.com: "), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find("Stopped by Ctrl-C"), std::string::npos);
    EXPECT_NE(stopped.output.find("qvr-import -NoPause " + config), std::string::npos) << "how to go on";
    const size_t firstRun = Mailbox(sim->State(), "user@example.com").at("messages").size();
    EXPECT_GT(firstRun, 0u);
    EXPECT_LT(firstRun, kMails) << "the run was not stopped early";

    RunResult rest = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(rest.exitStatus, 0) << rest.output;
    const auto copies = Copies(*sim);
    EXPECT_EQ(copies.size(), kMails) << "mail missing";
    for (const auto& [subject, n] : copies) EXPECT_EQ(n, 1u) << "Message " << subject << " imported twice";
}

TEST(InterruptE2E, SecondCtrlCStopsAtOnceAndGivesTheTerminalBack) {
    Sandbox box;
    auto sim = StartSim(R"(, "faults": {"delayMs": 300})");
    const std::string config = LargeImportConfig(box, *sim);
    if (config.empty()) GTEST_SKIP() << "pstgen is not built";
    TerminalRun run(box, {"-NoPause", config});
    ASSERT_TRUE(WaitForUploads(*sim, 2));
    run.Type("\x03");
    ASSERT_TRUE(run.WaitFor("Ctrl-C again")) << run.Screen();
    const auto asked = std::chrono::steady_clock::now();
    run.Type("\x03");
    RunResult stopped = run.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(stopped.exitStatus, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("Stopped at once."), std::string::npos) << stopped.output;
    ExpectTerminalGivenBack(stopped.output);
}

TEST(InterruptE2E, CtrlCAtThePasswordPromptPutsEchoBack) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst"};
    parts.password = "";
    TerminalRun run(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    ASSERT_TRUE(run.WaitFor("Enter Password For Talvex Account")) << run.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the prompt has switched echo off
    run.Type("\x03");
    RunResult stopped = run.Finish();
    EXPECT_EQ(stopped.exitStatus, 130) << stopped.output;
    EXPECT_TRUE(run.EchoOn()) << "the terminal was left without echo";
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
}

TEST(InterruptE2E, SigtermStopsLikeCtrlCWithItsOwnStatus) {
    Sandbox box;
    auto sim = StartSim(R"(, "faults": {"delayMs": 10})");
    const std::string config = LargeImportConfig(box, *sim);
    if (config.empty()) GTEST_SKIP() << "pstgen is not built";
    const int pid = StartQvrImport(box, {"-NoPause", config});
    ASSERT_TRUE(WaitForUploads(*sim, 20));
    kill(pid, SIGTERM);
    RunResult stopped = WaitQvrImport(pid, box);
    EXPECT_EQ(stopped.exitStatus, 143) << stopped.output;
    EXPECT_NE(stopped.output.find("Stopped by SIGTERM"), std::string::npos) << stopped.output;
    EXPECT_LT(Mailbox(sim->State(), "user@example.com").at("messages").size(), kMails);
}

}  // namespace
}  // namespace Talvex::E2E
