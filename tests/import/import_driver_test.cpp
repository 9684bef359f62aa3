/*
 * Drives whole imports from an in-memory store to the simulator through the ImportTest fixture,
 * then checks the log, the recorded progress and the simulator's account state. Every test here
 * starts the simulator, adds items and runs the import. InOrder checks the log as a sequence of
 * message prefixes that need not be adjacent. The parameterised suite imports each shared PST file
 * through a real profile twice, to show that the second run finds everything the first one
 * recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/exceptions.h"
#include "core/log.h"
#include "import/import_statistics.h"
#include "import/mapi_message_importer.h"
#include "import/progress_log.h"
#include "import_fixture.h"
#include "platform/mapi/profiles.h"
#include "store/store.h"

namespace Talvex::Testing {
namespace {

// True when `lines` holds lines starting with each of `wanted`, in that order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted, std::string* missing) {
    // Each search starts just past the previous match, so every wanted prefix must come after the
    // one before it, with any lines between. An empty `wanted` returns true. The first prefix not
    // found is stored in `missing` so the failure message can name it.
    auto at = lines.begin();
    for (const std::string& w : wanted) {
        // rfind(w, 0) looks only at position 0, so this is a prefix test rather than a substring
        // search.
        at = std::find_if(at, lines.end(), [&w](const std::string& line) { return line.rfind(w, 0) == 0; });
        if (at == lines.end()) {
            *missing = w;
            return false;
        }
        // Stepping past the match keeps one log line from satisfying two consecutive wanted
        // prefixes.
        ++at;
    }
    return true;
}

class ImportDriver : public ImportTest {};

// The expected logon line contains the simulator's port, which is only known after StartSim, so
// the expected list is built at run time.
TEST_F(ImportDriver, PhasesLogInOrder) {
    StartSim();
    AddMail(inbox_, {.subject = "hello"});
    RunImport();
    const std::string port = std::to_string(sim_->Port());
    std::string missing;
    EXPECT_TRUE(InOrder(log_->Lines(),
                        {"Using default store",
                         "Logging on to talvex server (127.0.0.1:" + port + ")",
                         "Replicating folder hierarchy",
                         "(FR): Entering folder: /",
                         "(FR): Detected special folder (root)",
                         "(FR): Child folders will be processed",
                         "(FR): Leaving folder /",
                         "Importing messages",
                         "Progress log is: ",
                         "FolderName: Inbox Subject: hello FolderID: 2",
                         "(MI): Batch Adding Message d(",
                         "(MI): Batch Added Message rid(0)",
                         "(MI): Executing batch request",
                         "(MI): Got response (",
                         "(MI):     Import stats for",
                         "(MI):     Number of items attempted    : 1 items",
                         "Clearing internal progress log entries",
                         "Entries cleared",
                         "Messages imported, cleaning up",
                         "Deleted mapi folder list",
                         "Import complete"},
                        &missing))
        << missing;
    // ASSERT ends the test here, so front() is never called on an empty list.
    ASSERT_FALSE(progress_.statusTexts.empty());
    EXPECT_EQ(progress_.statusTexts.front(), "Replicating folder hierarchy");
    // One mail was added, so both counters should be 1.
    EXPECT_EQ(progress_.total, 1);
    EXPECT_EQ(progress_.done, 1);
}

TEST_F(ImportDriver, ACancelEndsTheWalkAndSendsWhatWasQueued) {
    StartSim();
    for (int i = 0; i < 10; ++i) AddMail(inbox_, {.subject = "mail " + std::to_string(i)});
    // The cancel comes after the third item, and exactly three messages are expected at the
    // server. Items queued before the cancel are still sent, and the run still logs its normal end
    // and statistics.
    progress_.cancelAfter = 3;
    RunImport();
    // The cancel flag is process-wide, so it is reset here to keep it from reaching later tests.
    CancelRequested() = false;
    EXPECT_EQ(Account()["messages"].size(), 3u);
    EXPECT_TRUE(log_->Contains("Import complete"));
    EXPECT_TRUE(log_->Contains("(MI):     Number of items attempted    : 3 items"));
}

TEST_F(ImportDriver, AWrongPasswordFailsBeforeAnythingIsCreated) {
    StartSim();
    AddMail(store_->AddFolder(store_->IpmSubtree(), "Never"), {.subject = "x"});
    GetImportParams().password = "wrong";
    EXPECT_THROW(RunImport(), TalvexAccountException::AuthFailed);
    // -1 means the simulator has no such folder, so the authentication failure came before the
    // folder hierarchy was replicated.
    EXPECT_EQ(FolderIdByName("Never", 1), -1);
}

// The shared PST files (but bulk-added.pst, whose damaged header keeps the
// store from opening): every mail, contact, appointment and task the walk
// hands over arrives once, empty contacts are recorded without being sent,
// and a second run finds all of them in the progress log.
class SharedPstImport : public ImportTest, public testing::WithParamInterface<const char*> {};

TEST_P(SharedPstImport, EveryItemArrivesOnceAndResumeSkipsThemAll) {
    StartSim();
    ImportParams& p = GetImportParams();
    p.pstPath = std::string(TALVEX_TESTDATA_DIR "/pst/") + GetParam();
    p.pstBaseName = PstBaseName(p.pstPath);
    // These files are opened from disk through a newly created profile rather than through the
    // in-memory store that RunImport registers, so the import is started with ImportThroughProfile
    // directly.
    ASSERT_TRUE(MAPI::CreatePstProfile(p.pstPath, true, p.outlookVersion, p.tempProfileName));
    p.profileName = p.tempProfileName;
    ImportThroughProfile(p);
    const size_t queued = log_->LinesStartingWith("(MI): Batch Added Message rid(").size();
    const size_t contacts = log_->LinesStartingWith("(MI): Batch Added Contact rid(").size();
    const size_t empty = log_->LinesStartingWith("**INFO**: Skipping Empty Contact").size();
    const size_t calendarItems = log_->LinesStartingWith("(MI): Batch Adding Appointment d(").size() +
                                 log_->LinesStartingWith("(MI): Batch Adding Task d(").size();
    // Items without a search key (contacts some programs write) cannot be
    // recorded, and so are looked at again by every run.
    const size_t keyless = log_->LinesStartingWith("PR_SEARCH_KEY error").size();
    RecordProperty("mails", static_cast<int>(queued));
    RecordProperty("contacts", static_cast<int>(contacts));
    RecordProperty("calendarItems", static_cast<int>(calendarItems));
    EXPECT_EQ(Account()["messages"].size(), queued);
    EXPECT_EQ(Account()["contacts"].size(), contacts);
    EXPECT_EQ(Account()["calendar"].size(), calendarItems);
    // The text after << is evaluated only when the expectation fails, so front() is only reached
    // when the list is non-empty.
    EXPECT_TRUE(progress_.errors.empty()) << progress_.errors.front();
    const size_t records = ReadProgressLogForDisplay(p, p.pstBaseName)->records;
    // One record is expected for each queued mail, sent contact, skipped empty contact and
    // calendar item, less those without a key. For example, 10 mails, 2 contacts, 1 empty contact,
    // 0 calendar items and 1 keyless item give 12.
    EXPECT_EQ(records, queued + contacts + empty + calendarItems - keyless);

    // The second run goes through the same profile and the same progress log.
    ImportThroughProfile(p);
    EXPECT_EQ(Account()["messages"].size(), queued) << "nothing twice";
    EXPECT_EQ(Account()["calendar"].size(), calendarItems) << "nothing twice";
    // Only keyless items can be attempted again, because every other item was recorded by the
    // first run.
    EXPECT_LE(p.statistics->itemsAttempted, static_cast<int>(keyless));
    // Keyless items are contacts, so each item re-attempted adds exactly one contact at the
    // server.
    EXPECT_EQ(Account()["contacts"].size(), contacts + p.statistics->itemsAttempted);
    // Every record written by the first run should show up as a skip in the second.
    EXPECT_EQ(p.statistics->itemsSkipped, static_cast<int>(records));
}

INSTANTIATE_TEST_SUITE_P(Files, SharedPstImport,
                         testing::Values("contacts-calendar.pst", "dist-list.pst", "empty.pst", "outlook-sample.pst",
                                         "password.pst", "personal-storage.pst", "sample-contacts.pst"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "contacts-calendar.pst" becomes "contacts_calendar_pst".
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace Talvex::Testing
