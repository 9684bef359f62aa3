// Whole imports through the wizard against the simulator: from the first page
// to the completion page with the problems listed, Import Another, Finish
// remembering the connection, an administrator importing into another
// account, and a cancel in the middle followed by a run that resumes.
#include <unistd.h>
#include <QCheckBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>
#include <ctime>
#include <set>

#include "core/settings.h"
#include "core/show_message.h"
#include "platform/registry/settings_store.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/catalog_text.h"

namespace Talvex::WizardTest {
namespace {

using namespace Wizard;

// Builds expected texts from the same catalog keys the wizard uses, so a change to a catalog
// string does not break these tests.
std::string T(const char* key) { return MessageCatalog::Text(key); }

// With no faults, the admin test stores five messages from this fixture. The problem run's count
// of four is therefore one short.
const std::string kProblemsPst = TALVEX_FIXTURE_DIR "/wizard_problems.pst";
// Appended to the simulator's config: two fail markers, one of them with an explicit error code.
// The whole-import test expects exactly one warning row (the BADTAG tag) and one error row (a
// refused message) from them.
const char* kProblemFaults =
    R"(, "faults": {"failMarkers": [{"marker": "FAILME"}, {"marker": "BADTAG", "code": "mail.INVALID_NAME"}]})";

// Reads a fresh state snapshot on each call, so the count can be polled while an import is still
// running, as the cancel test does.
size_t StoredMessages(const Sim::SimServer& sim, const std::string& account) {
    return sim.State()["accounts"][account]["messages"].size();
}

// One QStringList per top-level row, with one entry per column. Rows can then be compared as a
// whole with join('|'). Child items are not read.
std::vector<QStringList> Rows(QTreeWidget* list) {
    std::vector<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList row;
        for (int c = 0; c < list->columnCount(); ++c) row << list->topLevelItem(i)->text(c);
        rows.push_back(row);
    }
    return rows;
}

// Every file in the directory, read whole, searched for `needle`.
std::vector<std::string> FilesContaining(const std::string& directory, const std::string& needle) {
    std::vector<std::string> found;
    // Subdirectories makes the search reach files in nested folders of the test directory as well.
    QDirIterator it(QString::fromStdString(directory), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        // Compares raw file contents, so binary files such as dumps are searched too.
        if (TestSupport::ReadFile(path).find(needle) != std::string::npos) found.push_back(path);
    }
    return found;
}

// Adds nothing of its own. The tests rely on WizardTest for the simulator, the wizard and the
// captured message boxes.
class ImportFlowTest : public WizardTest {};

TEST_F(ImportFlowTest, WholeImportListsProblemsThenImportAnotherAndFinishRemembers) {
    StartSim(kProblemFaults);
    StartImport(kProblemsPst);
    // While the import runs, Back is hidden and Next is disabled, so the user can only wait or
    // cancel.
    EXPECT_FALSE(ButtonShown(QWizard::BackButton));
    EXPECT_FALSE(Button(QWizard::NextButton)->isEnabled()) << "no way on while the import runs";
    // ASSERT stops the test here, so later checks never run against a page that did not complete.
    ASSERT_TRUE(WaitForCompletion());

    // Take empties the captured boxes, so later checks see only boxes shown after this point.
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u) << "the summary box";
    // Both counts are 1, matching the single error row and single warning row listed below.
    EXPECT_EQ(shown[0].text, Format(T("INFO_ERR_WARN"), 1, 1));
    EXPECT_EQ(shown[0].caption, T("INFO_ERR_WARN2"));
    EXPECT_EQ(shown[0].boxType, Box::kOk | Box::kIconError);
    EXPECT_EQ(StoredMessages(*sim_, "user@example.com"), 4u) << "all but the refused one";

    // The completion page leaves Finish as the only visible button.
    EXPECT_TRUE(ButtonShown(QWizard::FinishButton));
    EXPECT_FALSE(ButtonShown(QWizard::BackButton));
    EXPECT_FALSE(ButtonShown(QWizard::NextButton));
    EXPECT_FALSE(ButtonShown(QWizard::CancelButton));
    // In the order reported (the tag is made before the items), then the log file.
    const std::vector<QStringList> rows = Rows(Find<QTreeWidget>("problemList"));
    ASSERT_EQ(rows.size(), 3u) << "a warning, an error and the log file; no progress log";
    // The three columns of the warning row: the source PST, the severity text and the formatted
    // message.
    const std::vector<std::string> reported = {kProblemsPst, T("WARN_WARNING"), Format(T("WARN_CREATE_TAG"), "BADTAG")};
    EXPECT_EQ(FromQt(rows[0].join('|')), reported[0] + "|" + reported[1] + "|" + reported[2]);
    EXPECT_EQ(FromQt(rows[1][0]), kProblemsPst);
    EXPECT_EQ(FromQt(rows[1][1]), T("ERR_ERROR"));
    // Only the start of the error text is fixed. rfind at position 0 is a starts-with test.
    EXPECT_EQ(FromQt(rows[1][2]).rfind("Unable to add message", 0), 0u) << FromQt(rows[1][2]);
    // Each run appends its log and then its progress log. Index 0 is the log and index 1 is the
    // progress log, marked by ".status".
    ASSERT_EQ(Params().logFiles.size(), 2u) << "the log and the progress log";
    // The log-file row carries the literal texts "Common" and "LogFile", then the log path.
    EXPECT_EQ(FromQt(rows[2].join('|')), "Common|LogFile|" + Params().logFiles[0]);
    EXPECT_NE(Params().logFiles[1].find(".status"), std::string::npos);

    UrlCatcher files("file");
    QTest::mouseClick(Find<QAbstractButton>("openLogButton"), Qt::LeftButton);
    ASSERT_EQ(files.opened.size(), 1);
    // The open-log button hands the first log's path to the URL catcher as a file URL.
    EXPECT_EQ(files.opened[0].toLocalFile().toStdString(), Params().logFiles[0]);

    // Import Another leads back to page 1 with the list emptied.
    QTest::mouseClick(Find<QAbstractButton>("importAnotherButton"), Qt::LeftButton);
    // Import Another returns to the destination page with the reported problems cleared.
    EXPECT_EQ(CurrentId(), kDestinationPage);
    EXPECT_EQ(Params().reportedMessages.Size(), 0u);
    // Turned on for the second run. Finish later stores it as MessageLogging = 1.
    Find<QCheckBox>("messageLoggingCheck")->setChecked(true);
    // Log names tell the second, and each import needs its own.
    const std::time_t first = std::time(nullptr);
    // Waits, up to 2000 ms, until the clock reaches a new second so the second log gets a
    // different name (logs[2] differs from logs[0]).
    ASSERT_TRUE(QTest::qWaitFor([first] { return std::time(nullptr) != first; }, 2000));
    StartImport(kProblemsPst);
    ASSERT_TRUE(WaitForCompletion());
    // The count stays at four: the progress log makes the second run skip what the first run
    // stored.
    EXPECT_EQ(StoredMessages(*sim_, "user@example.com"), 4u) << "the progress log skipped what was imported";
    const std::vector<std::string>& logs = Params().logFiles;
    // Log paths accumulate across runs, two per run, giving four after two runs.
    ASSERT_EQ(logs.size(), 4u) << "a second log file, and the progress log opened again";
    EXPECT_NE(logs[2], logs[0]);
    EXPECT_EQ(logs[3], logs[1]) << "the same progress log";

    // Finish remembers the connection and closes.
    QTest::mouseClick(Button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_FALSE(wizard_->isVisible());
    // Reads the settings file back from disk, showing that Finish wrote the values rather than
    // only holding them.
    const auto stored = Registry::SettingsStore(Registry::SettingsStore::DefaultPath()).Read();
    EXPECT_EQ(stored.data.GetString(kPstMigrationKey, "HostName"), "127.0.0.1");
    EXPECT_EQ(stored.data.GetDword(kPstMigrationKey, "Port"), static_cast<uint32_t>(sim_->Port()));
    EXPECT_EQ(stored.data.GetDword(kPstMigrationKey, "SecureCon"), 0u);
    // The admin port keeps its default of 7071 because a plain user never sees the admin group.
    EXPECT_EQ(stored.data.GetDword(kPstMigrationKey, "AdminPort"), 7071u);
    EXPECT_EQ(stored.data.GetDword(kPstMigrationKey, "AdminSecureCon"), 0u);
    EXPECT_EQ(stored.data.GetDword(kPstMigrationKey, "MessageLogging"), 1u);

    // The password typed on page 1 is in no log, no dump and no settings file.
    EXPECT_EQ(FilesContaining(dir_.Path(), kUserPassword), std::vector<std::string>{});
}

TEST_F(ImportFlowTest, DeleteLogsOnFinishRemovesLogsAndProgressLogs) {
    StartSim();
    StartImport(kProblemsPst);
    ASSERT_TRUE(WaitForCompletion());
    // Copied before Finish, so the paths are still known after the wizard closes.
    const std::vector<std::string> files = Params().logFiles;
    ASSERT_EQ(files.size(), 2u);
    Find<QCheckBox>("deleteLogsCheck")->setChecked(true);
    QTest::mouseClick(Button(QWizard::FinishButton), Qt::LeftButton);
    // A non-zero result from access with F_OK means the file no longer exists.
    for (const std::string& path : files) EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
}

TEST_F(ImportFlowTest, AdminGroupOnlyForAnAdministratorWhoImportsIntoAnotherAccount) {
    StartSim();
    WalkToPstPage();
    EXPECT_FALSE(Find<QWidget>("adminGroup")->isVisible()) << "a plain user sees no admin group";
    // Returns to the destination page so the next walk can log on as the administrator.
    ASSERT_TRUE(Back());

    WalkToPstPage("admin@example.com", kAdminPassword);
    auto* group = Find<QGroupBox>("adminGroup");
    EXPECT_TRUE(group->isVisible());
    // The group starts checked, with the administrator's own address and port 7071 filled in.
    EXPECT_TRUE(group->isChecked());
    EXPECT_EQ(Find<QLineEdit>("targetAccountEdit")->text(), "admin@example.com");
    EXPECT_EQ(Find<QLineEdit>("adminPortEdit")->text(), "7071");
    Type("pstEdit", kProblemsPst);
    Type("targetAccountEdit", "other");
    // The simulator answers admin requests on its own port, so the admin port field must point
    // there.
    Type("adminPortEdit", std::to_string(sim_->Port()));
    // On failure, prints the text of any box that refused Next.
    ASSERT_TRUE(Next()) << (messages_->Count() ? messages_->Take().front().text : "");
    EXPECT_TRUE(Params().adminMode);
    EXPECT_EQ(Params().targetAccount, "other@example.com") << "the server's full name";
    // Turned off so the items page does not ask for an old organizer address.
    Find<QCheckBox>("conversionCheck")->setChecked(false);
    ASSERT_TRUE(Next());
    ASSERT_TRUE(Next());
    ASSERT_EQ(CurrentId(), kStatusPage);
    EXPECT_EQ(Find<QLabel>("serverText")->text(), QString("127.0.0.1:%1").arg(sim_->Port()));
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(StoredMessages(*sim_, "other@example.com"), 5u);
    // Every fixture message went to the target account and none to the administrator's mailbox.
    EXPECT_EQ(StoredMessages(*sim_, "admin@example.com"), 0u);
}

TEST_F(ImportFlowTest, CancelStopsBetweenItemsAndTheNextRunResumes) {
    // Delays each item by 15 ms so the cancel lands in the middle of a 60-item import.
    StartSim(R"(, "faults": {"delayMs": 15})");
    const std::string pst = dir_.Path() + "/sixty.pst";
    WriteMailPst(pst, 60);
    StartImport(pst);
    // Waits up to 30 s until at least three items are stored, so the first run is known to have
    // begun storing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return StoredMessages(*sim_, "user@example.com") >= 3; }, 30000));

    // Answering Cancel to the cancel question leaves the import running and the button enabled.
    messages_->Answer(kIdCancel);
    wizard_->reject();  // Cancel asks; Cancel keeps the import going
    EXPECT_EQ(CurrentId(), kStatusPage);
    EXPECT_TRUE(wizard_->isVisible());
    EXPECT_TRUE(Button(QWizard::CancelButton)->isEnabled());
    // Answering OK confirms the cancel. The button is then disabled so it cannot be asked twice.
    messages_->Answer(kIdOk);
    wizard_->reject();
    EXPECT_FALSE(Button(QWizard::CancelButton)->isEnabled()) << "one cancel is enough";
    ASSERT_TRUE(WaitForCompletion());
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 2u) << "the two cancel questions and no summary";
    EXPECT_EQ(shown[0].text, T("ERR_IMPORT_PROGCI"));
    EXPECT_EQ(shown[0].caption, T("ERR_IMPORT_PROG"));
    // Masks off the icon bits and checks only the buttons.
    EXPECT_EQ(shown[0].boxType & Box::kButtonsMask, Box::kOkCancel);

    const size_t firstRun = StoredMessages(*sim_, "user@example.com");
    EXPECT_GT(firstRun, 0u);
    EXPECT_LT(firstRun, 60u) << "the import stopped early";

    // Same PST, same account: the second run reads the first run's progress log.
    QTest::mouseClick(Find<QAbstractButton>("importAnotherButton"), Qt::LeftButton);
    StartImport(pst);
    ASSERT_TRUE(WaitForCompletion());
    const auto state = sim_->State();
    const auto& stored = state["accounts"]["user@example.com"]["messages"];
    EXPECT_EQ(stored.size(), 60u) << "the second run imported the rest, and nothing twice";
    std::set<std::string> digests;
    // Distinct sha256 digests show that no message was stored twice.
    for (const auto& m : stored) digests.insert(m["sha256"].get<std::string>());
    EXPECT_EQ(digests.size(), 60u);
}

}  // namespace
}  // namespace Talvex::WizardTest
