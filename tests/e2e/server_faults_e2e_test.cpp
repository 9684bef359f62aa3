// qvr-import against a server that misbehaves in every way the simulator can
// be told to: no item may go missing without an error that names it, a reset
// connection is tried again, a server that never answers ends in a timeout,
// and an answer that is not SOAP is called what it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "qvr_process.h"
#include "sim_setup.h"
#include "tools/talvex-sim/config.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kMails = 12;

// Settings of the runs: no limit of failed items (every item is tried and
// accounted for), a short read timeout for the server that never answers,
// and optionally one request per item, so that every Nth request is an item's.
std::string Registry(bool oneRequestPerItem) {
    return std::string(
               "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Talvex]\n"
               "\"ErrorThreshold\"=dword:00000000\n\"ReadTimeoutSeconds\"=dword:00000002\n") +
           (oneRequestPerItem ? "\"nobatch\"=dword:00000001\n" : "");
}

class ServerFaults : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string pstgen = TALVEX_BINARY_DIR "/bin/pstgen";
        if (!fs::exists(pstgen)) return;
        pst_ = new std::string(fixtures_.Path() + "/faults.pst");
        const std::string command = pstgen + " --generate --messages " + std::to_string(kMails) +
                                    " --seed 11 --size-profile mail -o " + *pst_ + " >/dev/null";
        if (std::system(command.c_str()) != 0) pst_->clear();
    }
    static void TearDownTestSuite() {
        delete pst_;
        pst_ = nullptr;
    }
    void SetUp() override {
        if (!pst_ || pst_->empty()) GTEST_SKIP() << "pstgen is not built";
    }

    struct Run {
        RunResult result;
        size_t arrived = 0;
        std::set<std::string> arrivedSubjects;
        std::vector<std::string> namedErrors;  // the subjects of the items named as not imported
        std::string errors;                    // the console's output and the errors of the report
        int soapRequests = 0;
        int attempted = 0;  // as the statistics count them
    };

    static Run Import(const std::string& faults, bool oneRequestPerItem) {
        auto sim = StartSim(faults.empty() ? "" : ", \"faults\": " + faults);
        Sandbox box;
        box.Write("config/registry.reg", Registry(oneRequestPerItem));
        ConfigParts parts;
        parts.port = sim->Port();
        parts.psts = {*pst_};
        Run run;
        const std::string report = box.Root() + "/report.json";
        run.result = RunQvrImport(box, {"-NoPause", "--report=" + report, box.Write("import.xml", ConfigXml(parts))});
        const json state = sim->State();
        run.soapRequests = state.at("counters").at("soap").at("requests").get<int>();
        const json& messages = Mailbox(state, "user@example.com").at("messages");
        run.arrived = messages.size();
        for (const json& m : messages)
            run.arrivedSubjects.insert(StoredSubject(*sim, "user@example.com", m.at("id").get<int64_t>()));
        // The errors of the run as the report lists them; the console shows their count.
        run.errors = run.result.output;
        if (fs::exists(report)) {
            const json j = json::parse(ReadFile(report));
            for (const json& element : j.at("imports"))
                for (const json& pst : element.at("psts")) {
                    for (const json& attempt : pst.value("attempts", json::array()))
                        run.attempted += attempt.at("attempted").get<int>();
                    for (const json& error : pst.value("errors", json::array())) {
                        const std::string text = error.get<std::string>();
                        run.errors += "\n" + text;
                        // Subjects may hold line breaks.
                        static const std::regex kNamed(R"re(Not imported: "([\s\S]*)" in folder "[^"]+": [\s\S]+)re");
                        std::smatch named;
                        if (std::regex_match(text, named, kNamed)) run.namedErrors.push_back(named[1]);
                    }
                }
        }
        return run;
    }

    static TestSupport::TempDir fixtures_;
    static std::string* pst_;
};

TestSupport::TempDir ServerFaults::fixtures_;
std::string* ServerFaults::pst_ = nullptr;

struct ItemFault {
    const char* what;
    std::string faults;
    bool oneRequestPerItem;
    bool allArrive;       // the connection's retries carry every item through
    const char* message;  // in every error of the run, when not all arrive
};

TEST_F(ServerFaults, NoItemIsLostWithoutAnErrorNamingIt) {
    // Requests before the first item's: every Nth from there on is an item's.
    const Run clean = Import("", true);
    ASSERT_EQ(clean.arrived, kMails) << clean.result.output;
    ASSERT_EQ(clean.result.exitStatus, 0) << clean.result.output;
    const int setup = clean.soapRequests - static_cast<int>(kMails);
    ASSERT_GT(setup, 0);
    const std::string every = std::to_string(setup + 2);

    const ItemFault cases[] = {
        {"every third upload is reset", R"({"closeUploadEvery": 3})", false, true, ""},
        {"every third SOAP request is reset (batches)", R"({"closeRequestEvery": 3})", false, true, ""},
        {"every third SOAP request is reset (one per item)", R"({"closeRequestEvery": 3})", true, true, ""},
        {"every upload is reset", R"({"closeUploadEvery": 1})", false, false, "has been reset"},
        {"HTTP 500 with an HTML page", R"({"http500Every": )" + every + "}", true, false, "HTTP 500, text/html"},
        {"a server that never answers", R"({"hangEvery": )" + every + "}", true, false, "timed out"},
        {"garbage for an answer", R"({"garbageEvery": )" + every + "}", true, false, "not well-formed XML"},
        {"an HTML page for an answer", R"({"htmlEvery": )" + every + "}", true, false, "HTTP 200, text/html"},
        {"bytes that are not HTTP", R"({"notHttpEvery": )" + every + "}", true, false, "is not HTTP"},
    };
    for (const ItemFault& c : cases) {
        SCOPED_TRACE(c.what);
        const Run run = Import(c.faults, c.oneRequestPerItem);
        EXPECT_EQ(run.arrived + run.namedErrors.size(), kMails) << run.errors;
        // One request per item leaves the batch statistics at zero.
        if (!c.oneRequestPerItem) {
            EXPECT_EQ(run.attempted, static_cast<int>(kMails));
        }
        for (const std::string& subject : run.namedErrors)
            EXPECT_EQ(run.arrivedSubjects.count(subject), 0u) << subject << " arrived and was named as not imported";
        if (c.allArrive) {
            EXPECT_EQ(run.arrived, kMails) << run.result.output;
            EXPECT_EQ(run.result.exitStatus, 0) << run.result.output;
            continue;
        }
        EXPECT_FALSE(run.namedErrors.empty()) << run.errors;
        EXPECT_NE(run.result.exitStatus, 0);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
}

// An answer cut off halfway was applied: its item is in the mailbox and also
// named, since the program cannot know; nothing is missing.
TEST_F(ServerFaults, ACutOffAnswerNamesItsItemAndLosesNothing) {
    const Run clean = Import("", true);
    const int setup = clean.soapRequests - static_cast<int>(kMails);
    const Run run = Import(R"({"truncateEvery": )" + std::to_string(setup + 2) + "}", true);
    EXPECT_EQ(run.arrived, kMails) << run.result.output;
    EXPECT_FALSE(run.namedErrors.empty()) << run.result.output;
    EXPECT_NE(run.errors.find("not well-formed XML (line "), std::string::npos) << run.errors;
    EXPECT_NE(run.result.exitStatus, 0);
}

struct LogonFault {
    const char* what;
    const char* faults;
    const char* message;
};

// When the first request already gets a bad answer, the run stops with a
// message that says what came back, never that the password was wrong.
TEST_F(ServerFaults, ABadAnswerAtLogonIsCalledWhatItIs) {
    const LogonFault cases[] = {
        {"garbage", R"({"garbageEvery": 1})", "not well-formed XML"},
        {"an HTML page", R"({"htmlEvery": 1})", "HTTP 200, text/html"},
        {"a cut-off SOAP answer", R"({"truncateEvery": 1})", "not well-formed XML"},
        {"HTTP 500 with HTML", R"({"http500Every": 1})", "HTTP 500, text/html"},
        {"bytes that are not HTTP", R"({"notHttpEvery": 1})", "the server's answer is not HTTP"},
        {"no answer at all", R"({"hangEvery": 1})", "The request has timed out."},
    };
    for (const LogonFault& c : cases) {
        SCOPED_TRACE(c.what);
        const Run run = Import(c.faults, false);
        EXPECT_NE(run.result.exitStatus, 0);
        EXPECT_EQ(run.arrived, 0u);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("Authentication failed"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("scheme other than"), std::string::npos) << run.errors;
    }
}

// A server whose certificate does not validate: the run stops and says to
// use -InvalidSSLOk; with the switch the same run imports.
TEST_F(ServerFaults, InvalidSslOkSwitchAcceptsAnInvalidCertificate) {
    Sim::SimConfig config = Sim::ParseConfigText(
        R"({"domains": [{"name": "example.com"}], "accounts": [{"name": "user@example.com", "password": "pw"}]})");
    config.tlsSelfSigned = true;
    Sim::SimServer sim(config);
    sim.Start();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim.Port();
    parts.psts = {*pst_};
    std::string xml = ConfigXml(parts);
    xml.replace(xml.find("<sslEnabled>0</sslEnabled>"), 26, "<sslEnabled>1</sslEnabled>");
    const std::string path = box.Write("import.xml", xml);

    const RunResult refused = RunQvrImport(box, {"-NoPause", path});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.output.find("specify the -InvalidSSLOk switch"), std::string::npos) << refused.output;
    EXPECT_EQ(Mailbox(sim.State(), "user@example.com").at("messages").size(), 0u);

    const RunResult accepted = RunQvrImport(box, {"-NoPause", "-InvalidSSLOk", path});
    EXPECT_EQ(accepted.exitStatus, 0) << accepted.output;
    EXPECT_EQ(Mailbox(sim.State(), "user@example.com").at("messages").size(), kMails);
}

}  // namespace
}  // namespace Talvex::E2E
