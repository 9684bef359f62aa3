// Imports an administrator starts at the same moment as one user, for
// different mailboxes: the same configuration and state directories, each
// process with its own temporary and runtime directory (so the single-
// instance lock lets them all run). Each mailbox must hold its own PST's
// mail and nothing else, and every process must end well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "qvr_process.h"
#include "sim_setup.h"
#include "tools/talvex-sim/config.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Account(int k) { return "u" + std::to_string(k) + "@example.com"; }
std::string Subject(int k, int j) { return "pst " + std::to_string(k) + " mail " + std::to_string(j); }
int MailsOf(int k) { return 2 + k; }

// PST number k: MailsOf(k) mails in its Inbox, subjects "pst k mail j".
// "" when pstgen is not built.
std::string MakePst(const std::string& dir, int k) {
    const std::string pstgen = TALVEX_BINARY_DIR "/bin/pstgen";
    if (!fs::exists(pstgen)) return "";
    json items = json::array();
    for (int j = 0; j < MailsOf(k); ++j)
        items.push_back({{"subject", Subject(k, j)}, {"body", "body " + Subject(k, j)}});
    const json description = {{"store", {{"name", "Store " + std::to_string(k)}}},
                              {"folders", json::array({{{"name", "Inbox"}, {"items", items}}})}};
    const std::string stem = dir + "/mailbox" + std::to_string(k);
    std::ofstream(stem + ".json") << description.dump();
    const std::string command = pstgen + " --describe " + stem + ".json -o " + stem + ".pst >/dev/null";
    return std::system(command.c_str()) == 0 ? stem + ".pst" : "";
}

std::unique_ptr<Sim::SimServer> StartSimWithAccounts(int n) {
    json accounts = json::array();
    for (int k = 0; k < n; ++k) accounts.push_back({{"name", Account(k)}, {"password", "pw" + std::to_string(k)}});
    const json config = {{"domains", json::array({{{"name", "example.com"}}})}, {"accounts", accounts}};
    auto sim = std::make_unique<Sim::SimServer>(Sim::ParseConfigText(config.dump()));
    sim->Start();
    return sim;
}

std::string ConfigFor(int port, int k, const std::string& pst) {
    return "<QVRImport>\n<Account name='a'><userName>" + Account(k) + "</userName><password>pw" + std::to_string(k) +
           "</password></Account>\n<Server name='sim'><serverName>127.0.0.1</serverName><port>" + std::to_string(port) +
           "</port><sslEnabled>0</sslEnabled></Server>\n<Options name='o'></Options>\n<Data name='d'><PST>" + pst +
           "</PST></Data>\n<Import TargetAccount='a' Server='sim' Data='d' Options='o'/>\n</QVRImport>\n";
}

// The subjects of the mails in `account`'s mailbox, sorted.
std::vector<std::string> StoredSubjects(const Sim::SimServer& sim, const std::string& account) {
    std::vector<std::string> subjects;
    const json state = sim.State();
    for (const json& m : Mailbox(state, account).at("messages"))
        subjects.push_back(StoredSubject(sim, account, m.at("id").get<int64_t>()));
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

std::vector<std::string> SubjectsOf(int k) {
    std::vector<std::string> subjects;
    for (int j = 0; j < MailsOf(k); ++j) subjects.push_back(Subject(k, j));
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// `n` imports of n PSTs into n mailboxes, started together, `trials` times.
void ImportTogether(int n, int trials) {
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto sim = StartSimWithAccounts(n);
        Sandbox home;
        std::vector<std::unique_ptr<Sandbox>> boxes;
        std::vector<std::string> configs;
        for (int k = 0; k < n; ++k) {
            const std::string pst = MakePst(home.Root(), k);
            if (pst.empty()) GTEST_SKIP() << "pstgen is not built";
            boxes.push_back(std::make_unique<Sandbox>(home, true));
            configs.push_back(boxes.back()->Write("import.xml", ConfigFor(sim->Port(), k, pst)));
        }
        std::vector<int> pids;
        for (int k = 0; k < n; ++k) pids.push_back(StartQvrImport(*boxes[k], {"-NoPause", configs[k]}));
        std::vector<std::string> outputs;
        for (int k = 0; k < n; ++k) {
            const RunResult run = WaitQvrImport(pids[k], *boxes[k]);
            EXPECT_EQ(run.exitStatus, 0) << "import " << k << ":\n" << run.output;
            EXPECT_EQ(run.output.find("Unable to Logon"), std::string::npos) << run.output;
            outputs.push_back(run.output);
        }
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(StoredSubjects(*sim, Account(k)), SubjectsOf(k)) << Account(k) << ":\n" << outputs[k];
        // Each import removed its own temporary profile, and no other.
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home.Root() + "/config/talvex/profiles", ec))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

TEST(ConcurrentImportE2E, TwoImportsStartedTogetherEachFillTheirOwnMailbox) { ImportTogether(2, 3); }

TEST(ConcurrentImportE2E, EightImportsStartedTogetherEachFillTheirOwnMailbox) { ImportTogether(8, 2); }

}  // namespace
}  // namespace Talvex::E2E
