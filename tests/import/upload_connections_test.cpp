// Uploads on several connections at once must not change what a run does:
// each case imports the same store with one connection and with eight, and
// the mailbox, the batches the server executed, the reports, the statistics
// and the progress log must come out the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/exceptions.h"
#include "import/import_statistics.h"
#include "import/progress_log.h"
#include "import_fixture.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::Testing {
namespace {

// What one run left behind, in the terms two runs are compared in.
struct RunResult {
    // JSON snapshots of the sim's account folders and of the batches the server executed, compared
    // whole.
    nlohmann::json messages, contacts, calendar, batchLog;
    // Only entries added during this run: errors and warnings from the progress object, and the
    // log lines about added batches.
    std::vector<std::string> errors, warnings, addedLines;
    std::string stopCode;  // the code the run ended with ("" when it went through)
    // Copied from the import statistics after the run.
    int64_t imported = 0, attempted = 0, skipped = 0, batches = 0, batchItems = 0;
    // The progress log's record count, and counts of files the run left in the log directory, by
    // kind.
    size_t records = 0, savedUploads = 0, savedMessages = 0, savedExchanges = 0, keptBodies = 0;
};

// Compares field by field so a failure names the field; the one-connection run is the expected
// side.
void ExpectSameRun(const RunResult& one, const RunResult& many) {
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_EQ(many.contacts, one.contacts);
    EXPECT_EQ(many.calendar, one.calendar);
    EXPECT_EQ(many.batchLog, one.batchLog);
    EXPECT_EQ(many.errors, one.errors);
    EXPECT_EQ(many.warnings, one.warnings);
    EXPECT_EQ(many.addedLines, one.addedLines);
    EXPECT_EQ(many.stopCode, one.stopCode);
    EXPECT_EQ(many.imported, one.imported);
    EXPECT_EQ(many.attempted, one.attempted);
    EXPECT_EQ(many.skipped, one.skipped);
    EXPECT_EQ(many.batches, one.batches);
    EXPECT_EQ(many.batchItems, one.batchItems);
    EXPECT_EQ(many.records, one.records);
    EXPECT_EQ(many.savedUploads, one.savedUploads);
    EXPECT_EQ(many.savedMessages, one.savedMessages);
    EXPECT_EQ(many.savedExchanges, one.savedExchanges);
    EXPECT_EQ(many.keptBodies, one.keptBodies);
}

class UploadConnections : public ImportTest {
protected:
    // Mails of varied sizes, so that batches end by bytes as well as by
    // count; `big` ones are larger than the sim's upload limit of the failure
    // cases.
    void AddMails(const std::string& prefix, int count, const std::function<bool(int)>& big = {}) {
        // Body length cycles with i % 7: mail 6 gets 200 + 6 × 1500 = 9200 filler characters, mail
        // 7 again 200, and a `big` mail 40000. One mail in three (i % 3 == 0) has flags 0 and the
        // others 0x1; mails with i % 11 == 5 carry one category, e.g. mail 16 gets "Tag 0".
        for (int i = 0; i < count; ++i) {
            const std::string subject = prefix + " " + std::to_string(i);
            const size_t length = big && big(i) ? 40000 : 200 + static_cast<size_t>(i % 7) * 1500;
            AddMail(inbox_, {.subject = subject,
                             .flags = i % 3 == 0 ? 0u : 0x1u,
                             .categories = i % 11 == 5 ? std::vector<std::string>{"Tag " + std::to_string(i % 4)}
                                                       : std::vector<std::string>{},
                             .body = subject + " " + std::string(length, static_cast<char>('a' + i % 26))});
        }
    }
    // The fill hook drops the body property and sets the given name; a failure to set it fails the
    // test.
    void AddContact(const std::string& name) {
        MailSpec contact{.subject = name, .messageClass = "IPM.Contact"};
        contact.fill = [this, name](PM::MessageData& m) {
            m.props.erase(PM::PROP_ID(PM::PR_BODY_W));
            EXPECT_TRUE(PstGen::SetContactField(*store_, m, "givenName", name));
        };
        AddMail(Folder("Contacts"), contact);
    }

    RunResult RunWith(int connections, const std::string& simMembers) {
        const std::string logs = GetImportParams().logDirectory;
        // Emptying the log directory first means the progress log and the saved files counted
        // below come from this run only; otherwise the second run would find the first run's log
        // and files.
        std::filesystem::remove_all(logs);
        std::filesystem::create_directories(logs);
        // Errors and warnings accumulate across runs in progress_, so their current sizes mark
        // where this run's entries begin; the log's line count is taken the same way.
        const size_t firstError = progress_.errors.size(), firstWarning = progress_.warnings.size();
        StartSim(simMembers);
        GetImportParams().uploadConnections = connections;
        const size_t firstLine = log_->Lines().size();
        RunResult r;
        // A run that stops with a TalvexException is still measured, and its code becomes
        // stopCode; any other exception leaves the test.
        try {
            RunImport();
        } catch (const TalvexException& e) {
            r.stopCode = e.Code();
        }
        const nlohmann::json state = sim_->State();
        const nlohmann::json& account = state["accounts"][kAccount];
        r.messages = account["messages"];
        r.contacts = account["contacts"];
        r.calendar = account["calendar"];
        r.batchLog = state["batchLog"];
        r.errors.assign(progress_.errors.begin() + static_cast<std::ptrdiff_t>(firstError), progress_.errors.end());
        r.warnings.assign(progress_.warnings.begin() + static_cast<std::ptrdiff_t>(firstWarning),
                          progress_.warnings.end());
        const std::vector<std::string> lines = log_->Lines();
        // Only the "(MI): Batch Added " lines are kept, in the order logged, so both runs must log
        // their added batches in the same order.
        for (size_t i = firstLine; i < lines.size(); ++i)
            if (lines[i].find("(MI): Batch Added ") != std::string::npos) r.addedLines.push_back(lines[i]);
        const ImportStatistics& stats = *GetImportParams().statistics;
        r.imported = stats.itemsImported;
        r.attempted = stats.itemsAttempted;
        r.skipped = stats.itemsSkipped;
        r.batches = stats.batches;
        r.batchItems = stats.batchItems;
        const ImportParams& p = GetImportParams();
        // The log is looked up by the base name the import used; a missing log counts as zero
        // records.
        const auto summary = ReadProgressLogForDisplay(p, p.pstBaseName);
        r.records = summary ? summary->records : 0;
        // rfind from position 0 is a prefix test: only .txt files whose names start with
        // "upload_request" count as saved uploads.
        for (const std::string& name : Files(".txt")) r.savedUploads += name.rfind("upload_request", 0) == 0;
        r.savedMessages = Files(".msg").size();
        r.savedExchanges = Files(".xml").size();
        r.keptBodies = Files(".eml").size();
        return r;
    }
};

// Each case builds one store and imports it twice, with one and with eight connections, against a
// sim started with the case's JSON members. The check runs on the one-connection result only, and
// the eight-connection result must equal it.
TEST_F(UploadConnections, EightConnectionsDoWhatOneDoes) {
    struct Case {
        const char* name;
        std::string sim;
        std::function<bool(int)> big;  // mails the sim refuses to take
        std::function<void(const RunResult&)> check;
        bool messageLogging = false;
    } cases[] = {
        {"every item taken",
         R"("faults": {"delayMs": 2})",
         {},
         [](const RunResult& r) {
             // 60 "mail" and 60 "late" mails, with the two contacts counted apart.
             EXPECT_EQ(r.messages.size(), 120u);
             EXPECT_EQ(r.contacts.size(), 2u);
             EXPECT_GE(r.batchLog.size(), 5u);
             EXPECT_TRUE(r.errors.empty());
         }},
        {"uploads refused and an item refused in its batch",
         R"("maxUploadBytes": 20000, "faults": {"delayMs": 2, "failMarkers": [{"marker": "late 17"}]})",
         [](int i) { return i % 9 == 4 || i == 30 || i == 31; },
         [](const RunResult& r) {
             // big numbers all 120 mails: i % 9 == 4 gives 4, 13, …, 112, thirteen of them
             // including 31, and 30 adds one more, so 14 uploads are refused. The fail marker
             // refuses one further mail inside its batch, giving 15 errors and 105 mails imported.
             EXPECT_EQ(r.messages.size(), 120u - 14u - 1u);
             EXPECT_EQ(r.errors.size(), 15u);
             EXPECT_EQ(r.savedUploads, 14u);
             EXPECT_EQ(r.savedMessages, 1u);
             EXPECT_EQ(r.savedExchanges, 4u);  // the faulty answer, and the refused item's exchange
             EXPECT_EQ(r.keptBodies, 1u);
             EXPECT_EQ(r.stopCode, "");
         },
         true},
        {"refused uploads in a row reach the error limit", R"("maxUploadBytes": 20000, "faults": {"delayMs": 2})",
         [](int i) { return i >= 40 && i < 43; },
         [](const RunResult& r) {
             // Only mails 40 to 42 are too large, one after another, so the run stops after mail
             // 42 with mails 0 to 39 imported; the 77 mails left and both contacts make the 79 the
             // last error must name.
             EXPECT_EQ(r.messages.size(), 40u);
             EXPECT_NE(r.stopCode, "");
             ASSERT_FALSE(r.errors.empty());
             EXPECT_NE(r.errors.back().find("79"), std::string::npos) << r.errors.back();  // 77 mails + 2 contacts
         }},
        {"every upload's connection dropped",
         R"("faults": {"closeUploadEvery": 1})",
         {},
         [](const RunResult& r) {
             // Every upload loses its connection, so nothing reaches the mailbox.
             EXPECT_TRUE(r.messages.empty());
             EXPECT_EQ(r.errors.size(), 4u);
             EXPECT_EQ(r.savedUploads, 3u);
         }},
        {"sessions expiring under the uploads",
         R"("faults": {"expireTokensAfterRequests": 25, "delayMs": 1})",
         {},
         [](const RunResult& r) {
             // Sessions expire every 25 requests, yet every mail arrives and no error is recorded.
             EXPECT_EQ(r.messages.size(), 120u);
             EXPECT_TRUE(r.errors.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the second case turns message logging on, and its check is the one expecting a
        // saved .msg and a kept .eml body; every case sets the flag so it does not carry over.
        GetImportParams().messageLogging = c.messageLogging;
        // A new store per case; both runs of a case import this same store.
        store_ = std::make_shared<PM::MemoryStore>("Personal Folders");
        inbox_ = store_->AddStandardFolders();
        AddMails("mail", 60, c.big);
        AddContact("Ann");
        // The late mails pass i + 60, so a case's `big` predicate numbers all 120 mails in one
        // sequence; it captures c by reference, which holds for this iteration.
        AddMails("late", 60, [&](int i) { return c.big && c.big(i + 60); });
        AddContact("Bob");
        const RunResult one = RunWith(1, c.sim);
        c.check(one);
        const RunResult eight = RunWith(8, c.sim);
        ExpectSameRun(one, eight);
    }
}

}  // namespace
}  // namespace Talvex::Testing
