// Imports an administrator starts at the same moment as one user, for
// different mailboxes: the same configuration and state directories, each
// process with its own temporary and runtime directory (so the single-
// instance lock lets them all run). Each mailbox must hold its own PST's
// mail and nothing else, and every process must end well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "mailbox_psts.h"
#include "qvr_process.h"
#include "sim_setup.h"
#include "tools/talvex-sim/config.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int MailsOf(int k) { return 2 + k; }

std::string ConfigFor(int port, int k, const std::string& pst) {
    return "<QVRImport>\n<Account name='a'><userName>" + Account(k) + "</userName><password>pw" + std::to_string(k) +
           "</password></Account>\n<Server name='sim'><serverName>127.0.0.1</serverName><port>" + std::to_string(port) +
           "</port><sslEnabled>0</sslEnabled></Server>\n<Options name='o'></Options>\n<Data name='d'><PST>" + pst +
           "</PST></Data>\n<Import TargetAccount='a' Server='sim' Data='d' Options='o'/>\n</QVRImport>\n";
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
            const std::string pst = MakePst(home.Root(), k, MailsOf(k));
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
            EXPECT_EQ(StoredSubjects(*sim, Account(k)), SubjectsOf(k, MailsOf(k))) << Account(k) << ":\n" << outputs[k];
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
