// What a mail client shows first, end to end: pstgen fixtures imported by
// qvr-import into talvex-sim, the stored MIME read back by Python's email
// package (senders, dates, Message-IDs, reports, inline pictures), and an
// Exchange cache file (OST) whose store object names none of its folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "file_items.h"
#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Imported {
    std::unique_ptr<Sim::SimServer> sim;
    Sandbox box;
    RunResult run;
    std::string log;
};

std::unique_ptr<Imported> Import(const std::string& pst) {
    auto imported = std::make_unique<Imported>();
    imported->sim = StartSim();
    ConfigParts parts;
    parts.port = imported->sim->Port();
    parts.psts = {pst};
    imported->run = RunQvrImport(imported->box, {"-NoPause", imported->box.Write("import.xml", ConfigXml(parts))});
    imported->log = ReadFile(imported->box.CommandLineLog());
    return imported;
}

// Runs a checking script of this directory on directories; its report.
std::string RunPython(const std::string& script, const std::vector<std::string>& dirs, int& status) {
    std::string cmd = "/usr/bin/python3 " TALVEX_SOURCE_DIR "/tests/e2e/" + script;
    for (const std::string& dir : dirs) cmd += " '" + dir + "'";
    cmd += " 2>&1";
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        status = pclose(pipe);
    }
    return out;
}

// Every stored message as ID.eml beside state.json (received date, folder).
std::string WriteStored(const Imported& imported, const std::string& dir) {
    fs::create_directories(dir);
    const json box = Mailbox(imported.sim->State(), "user@example.com");
    json state = json::object();
    for (const json& m : box.at("messages")) {
        const int64_t id = m.at("id").get<int64_t>();
        auto mime = imported.sim->MessageMime("user@example.com", id);
        if (!mime) continue;
        std::ofstream(dir + "/" + std::to_string(id) + ".eml", std::ios::binary) << *mime;
        state[std::to_string(id)] = {{"date", m.contains("date") ? m.at("date") : json(nullptr)},
                                     {"folder", FolderPath(box, m.at("folder").get<int64_t>())}};
    }
    std::ofstream(dir + "/state.json") << state.dump();
    return dir;
}

TEST(MailFidelityE2E, SendersDatesIdsReportsAndPicturesReadAsAMailClientShowsThem) {
    auto imported = Import(TALVEX_FIXTURE_DIR "/mail_fidelity.pst");
    ASSERT_EQ(imported->run.exitStatus, 0) << imported->run.output;
    int status = -1;
    const std::string report =
        RunPython("mail_fidelity_check.py", {WriteStored(*imported, imported->box.Root() + "/stored")}, status);
    EXPECT_EQ(status, 0) << report;
    // The kinds that are not imported are each named in a warning.
    for (const char* item : {"IPM.StickyNote are not imported. d(No Date) fid(", "IPM.Activity are not imported.",
                             "IPM.TaskRequest are not imported."})
        EXPECT_EQ(Count(imported->log, item), 1u) << item << "\n" << imported->log;
    EXPECT_TRUE(std::regex_search(imported->run.output, std::regex("Total Warnings: +3\n"))) << imported->run.output;
}

TEST(MailFidelityE2E, AnExchangeCacheFileImportsItsMailboxAndNothingElse) {
    auto imported = Import(TALVEX_FIXTURE_DIR "/exchange_ost.pst");
    ASSERT_EQ(imported->run.exitStatus, 0) << imported->run.output << imported->log;
    const json box = Mailbox(imported->sim->State(), "user@example.com");
    std::map<std::string, std::string> folderOf;
    for (const json& m : box.at("messages"))
        folderOf[StoredSubject(*imported->sim, "user@example.com", m.at("id").get<int64_t>())] =
            FolderPath(box, m.at("folder").get<int64_t>());
    const std::map<std::string, std::string> expected = {
        {"X01 inbox mail", "/Inbox"}, {"X02 second inbox mail", "/Inbox"},  {"X03 below the inbox", "/Inbox/Projects"},
        {"X04 sent mail", "/Sent"},   {"X05 deleted mail", "/Trash"},       {"X06 draft", "/Drafts"},
        {"X07 junk", "/Junk"},        {"X08 user folder mail", "/Archive"},
    };
    // Outbox, Sync Issues (with its conflicts and failures), the search and
    // free/busy folders and the public folders stay out.
    EXPECT_EQ(folderOf, expected);
    EXPECT_NE(imported->log.find("Store: IPM subtree found by its name"), std::string::npos) << imported->log;
    EXPECT_NE(imported->log.find("Store: Sent Items found by its name"), std::string::npos);
    EXPECT_EQ(imported->log.find("COM Exception"), std::string::npos) << imported->log;
}

// The last "Total Errors" / "Total Warnings" the console showed.
size_t LastTotal(const std::string& output, const std::string& what) {
    size_t value = 0;
    const std::regex total(what + ": +([0-9]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), total); it != std::sregex_iterator(); ++it)
        value = std::stoul((*it)[1]);
    return value;
}

// Every item of every real file arrives or is reported (items in = arrived +
// skipped by rule + reported), so that no kind of item can vanish again; and
// what arrived agrees with readpst, an independent reader, on From, Date and
// Message-ID, but for differences that are readpst's own (listed with their
// reason by the comparison).
TEST(MailFidelityE2E, EveryItemOfEveryRealFileArrivesOrIsReportedAndAgreesWithReadpst) {
    std::vector<std::string> files = {TALVEX_FIXTURE_DIR "/mail_fidelity.pst"};
    for (const auto& entry : fs::directory_iterator(TALVEX_TESTDATA_DIR "/pst"))
        if (entry.path().extension() == ".pst") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        auto imported = Import(file);
        const FileItems items = CountItems(file);
        const json box = Mailbox(imported->sim->State(), "user@example.com");
        const size_t arrived = box.at("messages").size() + box.at("contacts").size() + box.at("calendar").size();
        const size_t reported =
            LastTotal(imported->run.output, "Total Errors") + LastTotal(imported->run.output, "Total Warnings");
        if (!items.opened) {
            // A file no reader here can open: nothing arrives, and the run says so.
            EXPECT_EQ(arrived, 0u);
            EXPECT_NE(imported->run.exitStatus, 0) << imported->run.output;
            continue;
        }
        const size_t leftOut = LeftOutByRule(imported->log);
        EXPECT_EQ(items.walked, arrived + reported + leftOut)
            << "arrived " << arrived << ", reported " << reported << ", left out by rule " << leftOut
            << ", skipped by rule " << items.skippedByRule << "\n"
            << imported->log;

        const std::string readpst = imported->box.Root() + "/readpst";
        fs::create_directories(readpst);
        // readpst fails on stores with nothing in them; what it wrote is what counts.
        (void)std::system(("readpst -e -j 0 -q -o '" + readpst + "' '" + file + "' >/dev/null 2>&1").c_str());
        const std::string ours = WriteStored(*imported, imported->box.Root() + "/stored");
        int status = -1;
        const std::string report = RunPython("compare_with_readpst.py", {ours, readpst}, status);
        EXPECT_EQ(status, 0) << report;
    }
}

}  // namespace
}  // namespace Talvex::E2E
