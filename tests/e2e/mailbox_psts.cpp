/*
 * Builds the fixtures for many mailboxes at once: numbered accounts on one simulator, one pstgen
 * PST per account whose Inbox subjects carry its number, and the subjects each account holds
 * afterwards. MakePst writes a JSON description beside the PST and runs pstgen on it. SubjectsOf
 * and StoredSubjects both sort, so a test can compare expected and stored lists directly.
 */
#include "mailbox_psts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim_setup.h"
#include "tools/talvex-sim/config.h"

namespace Talvex::E2E {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Subject(2, 5) gives "pst 2 mail 5"; MakePst and SubjectsOf share it, so generated and expected
// subjects match.
std::string Subject(int k, int j) { return "pst " + std::to_string(k) + " mail " + std::to_string(j); }

}  // namespace

std::string Account(int k) { return "u" + std::to_string(k) + "@example.com"; }

std::vector<std::string> SubjectsOf(int k, int mails) {
    std::vector<std::string> subjects;
    for (int j = 0; j < mails; ++j) subjects.push_back(Subject(k, j));
    // The order is by text, not by number: "pst 0 mail 10" comes before "pst 0 mail 2".
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

std::string MakePst(const std::string& dir, int k, int mails) {
    const std::string pstgen = TALVEX_BINARY_DIR "/bin/pstgen";
    if (!fs::exists(pstgen)) return "";
    json items = json::array();
    for (int j = 0; j < mails; ++j) items.push_back({{"subject", Subject(k, j)}, {"body", "body " + Subject(k, j)}});
    const json description = {{"store", {{"name", "Store " + std::to_string(k)}}},
                              {"folders", json::array({{{"name", "Inbox"}, {"items", items}}})}};
    const std::string stem = dir + "/mailbox" + std::to_string(k);
    std::ofstream(stem + ".json") << description.dump();
    const std::string command = pstgen + " --describe " + stem + ".json -o " + stem + ".pst >/dev/null";
    // An empty string also means pstgen exited with a nonzero status, not only that it is not
    // built.
    return std::system(command.c_str()) == 0 ? stem + ".pst" : "";
}

std::unique_ptr<Sim::SimServer> StartSimWithAccounts(int n, const std::string& faults) {
    json accounts = json::array();
    for (int k = 0; k < n; ++k) accounts.push_back({{"name", Account(k)}, {"password", "pw" + std::to_string(k)}});
    json config = {{"domains", json::array({{{"name", "example.com"}}})}, {"accounts", accounts}};
    // `faults` must be a JSON object's text, since json::parse throws on malformed input.
    if (!faults.empty()) config["faults"] = json::parse(faults);
    auto sim = std::make_unique<Sim::SimServer>(Sim::ParseConfigText(config.dump()));
    sim->Start();
    return sim;
}

std::vector<std::string> StoredSubjects(const Sim::SimServer& sim, const std::string& account) {
    std::vector<std::string> subjects;
    const json state = sim.State();
    for (const json& m : Mailbox(state, account).at("messages"))
        subjects.push_back(StoredSubject(sim, account, m.at("id").get<int64_t>()));
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

}  // namespace Talvex::E2E
