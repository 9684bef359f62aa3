// The PST, items and options pages: their checks in order with messages,
// captions and icons, the admin group's rules, the quota question, the
// progress-log notice, the date filter, the begin-import question and a
// running Outlook.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "core/catalog.h"
#include "core/show_message.h"
#include "import/progress_log.h"
#include "platform/os/process_list.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/options_page.h"
#include "wizard/pst_page.h"

namespace Talvex::WizardTest {
namespace {

using namespace Wizard;

std::string T(const char* key) { return MessageCatalog::Text(key); }

// Also the fixture for the quota test, whose file must be larger than 10000 bytes.
const std::string kPst = TALVEX_FIXTURE_DIR "/wizard_problems.pst";

class PagesTest : public WizardTest {
protected:
    // Next refused with exactly this box.
    void ExpectRefused(const std::string& text, const std::string& caption, unsigned boxType) {
        // Records the page first, so the check covers both the refused Next and staying on the
        // same page.
        const int page = CurrentId();
        EXPECT_FALSE(Next());
        EXPECT_EQ(CurrentId(), page);
        std::vector<ShownMessage> shown = messages_->Take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, text);
        EXPECT_EQ(shown[0].caption, caption);
        // The full box type is compared, icon included, not only the buttons.
        EXPECT_EQ(shown[0].boxType, boxType);
    }
    void Check(const char* name, bool on) { Find<QCheckBox>(name)->setChecked(on); }
};

// The box type used for parameter errors on these pages.
constexpr unsigned kWarning = Box::kOk | Box::kIconWarning;

TEST_F(PagesTest, PstPageChecksInOrderForAnAdministrator) {
    StartSim();
    WalkToPstPage("admin@example.com", kAdminPassword);
    EXPECT_TRUE(ButtonShown(QWizard::BackButton));
    EXPECT_TRUE(ButtonShown(QWizard::HelpButton));
    // With every field empty, the first check is for the PST path.
    ExpectRefused(T("ERR_INVALID_INFO"), T("ERR_INVALID_PARM"), kWarning);
    Type("pstEdit", kPst);
    // Clears the prefilled fields, so each further Next reveals the next check in order: account
    // name, then admin port, then whether the account exists.
    Type("targetAccountEdit", "");
    Type("adminPortEdit", "");
    ExpectRefused(T("ERR_INVALID_ACCTNAME2"), T("ERR_INVALID_PARM"), kWarning);
    Type("targetAccountEdit", "nobody@example.com");
    ExpectRefused(T("ERR_INVALID_ADMINPORT"), T("ERR_INVALID_PARM"), kWarning);
    Type("adminPortEdit", std::to_string(sim_->Port()));
    // An unknown account is an error-icon box, not a warning like the empty-field checks.
    ExpectRefused(Format(T("ERR_NO_SUCH_ACCOUNT2"), "nobody@example.com"), T("ERR_NO_SUCH_ACCOUNT"),
                  Box::kOk | Box::kIconError);
    // Unticking the group imports into the administrator's own mailbox.
    Find<QGroupBox>("adminGroup")->setChecked(false);
    // Unticking the group disables the target account field.
    EXPECT_FALSE(Find<QLineEdit>("targetAccountEdit")->isEnabled());
    ASSERT_TRUE(Next());
    EXPECT_FALSE(Params().adminMode);
    EXPECT_EQ(Params().targetAccount, "admin@example.com");
    EXPECT_EQ(Params().pstPath, kPst);
    // The base name drops the directory and the .pst extension.
    EXPECT_EQ(Params().pstBaseName, "wizard_problems");
    // The profile used is the temporary one made for this run, and it has a name.
    EXPECT_EQ(Params().profileName, Params().tempProfileName);
    EXPECT_FALSE(Params().profileName.empty());
}

TEST_F(PagesTest, ChosenFileThatCannotBeReadIsRefusedAndCleared) {
    StartSim();
    WalkToPstPage();
    auto* page = qobject_cast<CPSTMapiLogon*>(wizard_->currentPage());
    // Called directly, without the file dialog. The box shows the system's error text for a
    // missing file, and the field is cleared.
    page->OnFileChosen(QString::fromStdString(dir_.Path() + "/missing.pst"));
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "No such file or directory");
    EXPECT_EQ(shown[0].caption, T("ERR_ERROR"));
    EXPECT_EQ(shown[0].boxType, Box::kOk | Box::kIconError);
    EXPECT_EQ(Find<QLineEdit>("pstEdit")->text(), "");
}

// A typed path is checked on Next as a chosen one is: a FIFO there would
// block the import, a directory or device is no PST.
TEST_F(PagesTest, ATypedPathThatIsNotAFileIsRefusedWithTheReason) {
    StartSim();
    WalkToPstPage();
    const std::string fifo = dir_.Path() + "/pipe.pst";
    // Created with mode 0600 inside the test directory.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "is a FIFO (named pipe), not a file"},
        {dir_.Path(), "is a directory"},
        {"/dev/zero", "is a character device, not a file"},
    };
    for (const auto& [path, reason] : cases) {
        Type("pstEdit", path);
        // The refusal text is the path, ": " and the reason.
        ExpectRefused(path + ": " + reason, T("ERR_ERROR"), Box::kOk | Box::kIconError);
    }
    // A refused path leads to no temporary profile.
    EXPECT_TRUE(Params().tempProfileName.empty()) << "no profile is made for such a path";
}

TEST_F(PagesTest, PstLargerThanTheQuotaLeftAsksAndCancelClears) {
    // Quota 20000 with 10000 used leaves 10000 bytes free.
    StartSim(R"(, "accounts": [{"name": "user@example.com", "password": "Pw-9xQ7-wizard", "quota": 20000,
                                "used": 10000}])");
    WalkToPstPage();
    const auto size = std::filesystem::file_size(kPst);
    // The fixture must exceed the free space for the question to appear.
    ASSERT_GT(size, 10000u);
    auto* page = qobject_cast<CPSTMapiLogon*>(wizard_->currentPage());
    messages_->Answer(kIdCancel);
    page->OnFileChosen(QString::fromStdString(kPst));
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u);
    // Sizes are whole kilobytes by integer division: 10000 / 1024 gives 9.
    EXPECT_EQ(shown[0].text, Format(T("ERR_QUOTA_MSG"), kPst, 10000 / 1024, static_cast<int64_t>(size) / 1024));
    EXPECT_EQ(shown[0].caption, T("ERR_SIZE_ERROR"));
    EXPECT_EQ(shown[0].boxType & Box::kButtonsMask, Box::kOkCancel);
    // Cancel empties the field. The next answer, OK, keeps the chosen path.
    EXPECT_EQ(Find<QLineEdit>("pstEdit")->text(), "");
    messages_->Answer(kIdOk);
    page->OnFileChosen(QString::fromStdString(kPst));
    EXPECT_EQ(Find<QLineEdit>("pstEdit")->text().toStdString(), kPst);
}

TEST_F(PagesTest, ItemsPageRules) {
    StartSim();
    WalkToPstPage();
    Type("pstEdit", kPst);
    ASSERT_TRUE(Next());
    ASSERT_EQ(CurrentId(), kItemsPage);
    // All item boxes start checked.
    for (const char* name : {"mailsCheck", "contactsCheck", "tasksCheck", "calendarCheck", "conversionCheck"})
        EXPECT_TRUE(Find<QCheckBox>(name)->isChecked()) << name;
    EXPECT_FALSE(ButtonShown(QWizard::HelpButton)) << "the items page has no help";

    // Calendar and conversion without the old address.
    ExpectRefused(T("ERR_PROVIDE_EMAILADDR"), T("ERR_INVALID_PARM"), kWarning);
    Check("conversionCheck", false);
    EXPECT_FALSE(Find<QLineEdit>("oldAddressEdit")->isEnabled());
    Check("conversionCheck", true);
    EXPECT_TRUE(Find<QLineEdit>("oldAddressEdit")->isEnabled());
    // Unchecking calendar disables its whole group, the old-address field included.
    Check("calendarCheck", false);
    EXPECT_FALSE(Find<QGroupBox>("calendarGroup")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("oldAddressEdit")->isEnabled());

    // Nothing to import at all.
    for (const char* name : {"mailsCheck", "contactsCheck", "tasksCheck"}) Check(name, false);
    // The caption's trailing space is part of the expected text.
    ExpectRefused("Please select at least one of the items.", "Parameter Invalid ", Box::kOk | Box::kIconError);

    Check("calendarCheck", true);
    Type("oldAddressEdit", "me@old.example.org");
    ASSERT_TRUE(Next());
    EXPECT_FALSE(Params().importMails);
    EXPECT_TRUE(Params().importCalendar);
    EXPECT_TRUE(Params().convertOrganizer);
    ASSERT_EQ(Params().organizerAddresses.size(), 1u);
    // Maps the account's address to the old organizer address typed on the page.
    EXPECT_EQ(Params().organizerAddresses.begin()->first, "user@example.com");
    EXPECT_EQ(Params().organizerAddresses.begin()->second, "me@old.example.org");

    // Back on the page, the tasks box is checked again.
    ASSERT_TRUE(Back());
    EXPECT_TRUE(Find<QCheckBox>("tasksCheck")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("mailsCheck")->isChecked()) << "the other boxes keep their state";
}

TEST_F(PagesTest, OptionsPageProgressLogNotice) {
    StartSim();
    WalkToOptionsPage(kPst);
    auto* info = Find<QToolButton>("logInfoButton");
    // With no progress log the info button is hidden and disabled, and its tooltip says so.
    EXPECT_FALSE(info->isVisible());
    EXPECT_FALSE(info->isEnabled());
    EXPECT_EQ(info->toolTip().toStdString(), T("OPTIONS_PAGE_NO_LOGS"));
    for (const char* name : {"junkCheck", "deletedCheck", "sentCheck", "ignoreImportedCheck", "headersOnlyCheck"})
        EXPECT_TRUE(Find<QCheckBox>(name)->isChecked()) << name;
    EXPECT_FALSE(Find<QCheckBox>("dateFilterCheck")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("messageLoggingCheck")->isChecked());

    // An earlier run's progress log for this PST and account: three records.
    {
        // Written at the same path the wizard checks for this PST and account.
        std::ofstream log(ProgressLogPath(Params(), Params().pstBaseName), std::ios::binary);
        for (const char* key : {"k1", "k2", "k3"}) log << std::string("\x02\0\0\0", 4) << key;
    }
    // Leaving and re-entering the page makes it look for a progress log again.
    ASSERT_TRUE(Back());
    ASSERT_TRUE(Next());
    EXPECT_TRUE(info->isVisible());
    EXPECT_TRUE(info->isEnabled());
    EXPECT_EQ(info->toolTip().toStdString(), T("OPTIONS_PAGE_LOG_EXISTS"));
    QTest::mouseClick(info, Qt::LeftButton);
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u);
    // Read the way the wizard reads it, so the expected date text matches.
    const auto summary = ReadProgressLogForDisplay(Params(), Params().pstBaseName);
    ASSERT_TRUE(summary);
    EXPECT_EQ(shown[0].text, T("OPTIONS_PAGE_LOG_EXISTS_INFO") + "wizard_problems.pst" +
                                 T("OPTIONS_PAGE_IMPORTED_DATE") + summary->DateText() +
                                 T("OPTIONS_PAGE_ITEMS_IMPORTED") + "3");
    EXPECT_EQ(shown[0].caption, T("OPTIONS_PAGE_MSGBOX_CAPTION"));
}

TEST_F(PagesTest, OptionsPageDateBeginQuestionAndChoices) {
    StartSim();
    WalkToOptionsPage(kPst);
    Check("dateFilterCheck", true);
    // A start date in the future is refused.
    Find<QDateEdit>("startDateEdit")->setDate(QDate::currentDate().addDays(2));
    ExpectRefused(T("ERR_INVALID_DATE"), T("ERR_INVALID_PARM"), kWarning);

    Find<QDateEdit>("startDateEdit")->setDate(QDate(2024, 3, 1));
    Check("headersOnlyCheck", false);
    Check("junkCheck", false);
    messages_->Answer(kIdCancel);
    // Cancel on the begin-import question keeps the page.
    EXPECT_FALSE(Next()) << "Cancel on the begin-import question stays";
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, T("INFO_BEGINIMPORT_CLICK"));
    EXPECT_EQ(shown[0].caption, T("INFO_BEGINIMPORT_QUERY"));
    EXPECT_EQ(shown[0].boxType & Box::kButtonsMask, Box::kOkCancel);
    // The options are already stored in Params even though Cancel stopped the start.
    EXPECT_TRUE(Params().hasStartDate);
    // Stored as a file time of local midnight on the chosen day.
    EXPECT_EQ(Params().startDate, LocalMidnightAsFileTime(2024, 3, 1));
    EXPECT_FALSE(Params().importHeaderOnly) << "messages without a body are left out";
    EXPECT_FALSE(Params().importJunk);
    EXPECT_TRUE(Params().importDeletedItems);
}

TEST_F(PagesTest, RunningOutlookBlocksTheStartAfterTheQuestion) {
    StartSim();
    WalkToOptionsPage(kPst);
    // A process whose name is OUTLOOK.EXE, as under Wine.
    const std::string outlook = dir_.Path() + "/OUTLOOK.EXE";
    // A copy of sleep, so the process carries the name OUTLOOK.EXE.
    std::filesystem::copy_file("/bin/sleep", outlook);
    const pid_t pid = fork();
    if (pid == 0) {
        // Sleeps for 30 s unless killed.
        execl(outlook.c_str(), "OUTLOOK.EXE", "30", static_cast<char*>(nullptr));
        // Reached only if exec fails. The child exits without running any more test code.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Until the child has called exec it still carries this test's name.
    for (int i = 0; i < 500 && !Os::IsProcessRunning("OUTLOOK.EXE"); ++i) usleep(10000);
    ASSERT_TRUE(Os::IsProcessRunning("OUTLOOK.EXE"));
    EXPECT_FALSE(Next());
    // The child is killed and reaped before the checks, so no process outlives the test.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::vector<ShownMessage> shown = messages_->Take();
    // The begin-import question comes first, then the running-Outlook error.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, T("INFO_BEGINIMPORT_QUERY"));
    EXPECT_EQ(shown[1].text, T("ERR_OUTLOOK_RUNWHILEIMPORT"));
    EXPECT_EQ(shown[1].caption, T("ERR_OUTLOOK_RUNNING"));
    EXPECT_EQ(shown[1].boxType, Box::kOk | Box::kIconError);
    // The wizard stays on the options page.
    EXPECT_EQ(CurrentId(), kOptionsPage);
}

}  // namespace
}  // namespace Talvex::WizardTest
