// The directory wizard "Exchange Specific Addresses Found": its two pages,
// the checks of Connect in order, and a failed bind with its message, where
// Yes goes on without a directory and No stays with the server emptied.
#include <QLabel>
#include <QLineEdit>

#include "core/catalog.h"
#include "core/show_message.h"
#include "tests/support/free_port.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/directory_wizard.h"

namespace Talvex::WizardTest {
namespace {

using Wizard::ActiveDirWiz;

std::string T(const char* key) { return MessageCatalog::Text(key); }

// Each test gets a fresh wizard with an empty DirectoryLogin, catalog language 0 and a
// MessageRecorder that records boxes and supplies queued answers.
class DirectoryWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        MessageCatalog::LoadLanguage(0);
        wizard_ = std::make_unique<ActiveDirWiz>(MAPI::DirectoryLogin{});
        wizard_->show();
        // Waits until the window is exposed, so the simulated clicks and key presses reach the
        // widgets.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard_.get()));
    }
    void Type(const char* name, const std::string& text) {
        auto* edit = wizard_->findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        // Cleared first, so text typed in an earlier loop round does not stay in front of the new
        // text.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    // On the info page the Finish button is the one labelled Connect.
    void Connect() { QTest::mouseClick(wizard_->button(QWizard::FinishButton), Qt::LeftButton); }

    MessageRecorder messages_;
    std::unique_ptr<ActiveDirWiz> wizard_;
};

TEST_F(DirectoryWizardTest, PagesCaptionAndConnectButton) {
    EXPECT_EQ(wizard_->windowTitle().toStdString(), "Exchange Specific Addresses Found");
    EXPECT_EQ(wizard_->currentId(), ActiveDirWiz::kNeedActiveDir);
    for (const char* key : {"NEEDAD_PAGE_IDC_INCLADDR", "NEEDAD_PAGE_IDC_TOCONNECT", "NEEDAD_PAGE_IDC_NOTTOCONNECT",
                            "NEEDAD_PAGE_IDC_PRESSCANCEL", "NEEDAD_PAGE_IDC_PRESSNEXT"}) {
        // Each label is found by an object name equal to its catalog key and must show that key's
        // text.
        auto* text = wizard_->findChild<QLabel*>(key);
        ASSERT_NE(text, nullptr) << key;
        EXPECT_EQ(text->text().toStdString(), T(key));
    }
    wizard_->next();
    EXPECT_EQ(wizard_->currentId(), ActiveDirWiz::kActiveDirInfo);
    EXPECT_EQ(wizard_->button(QWizard::FinishButton)->text().toStdString(), "Connect");
    EXPECT_EQ(wizard_->currentPage()->title().toStdString(), T("ADINFO_PAGE_CAPTION"));
}

TEST_F(DirectoryWizardTest, ConnectChecksServerUserPasswordInOrder) {
    wizard_->next();
    // The password field is never typed, so the last round stops at the password check once server
    // and user are filled.
    for (const auto& [server, user, message] :
         {std::tuple{"", "", "ERR_INVALID_SERVERNAME"}, std::tuple{"dc1", "", "ERR_INVALID_USERNAME"},
          std::tuple{"dc1", "CORP\\me", "ERR_INVALID_PASSWORD"}}) {
        Type("adServerEdit", server);
        Type("adUserEdit", user);
        Connect();
        std::vector<ShownMessage> shown = messages_.Take();
        ASSERT_EQ(shown.size(), 1u) << message;
        EXPECT_EQ(shown[0].text, T(message));
        EXPECT_EQ(shown[0].caption, T("ERR_INVALID_PARM"));
        EXPECT_EQ(shown[0].boxType, Box::kOk | Box::kIconWarning);
        EXPECT_TRUE(wizard_->isVisible());
    }
}

TEST_F(DirectoryWizardTest, UnreachableServerAsksNoStaysYesGoesOnWithout) {
    wizard_->next();
    // A free port has nothing listening, so the bind fails, reported as error code -1.
    const std::string server = "127.0.0.1:" + std::to_string(TestSupport::FreeTcpPort());
    Type("adServerEdit", server);
    Type("adUserEdit", "cn=me,dc=example");
    Type("adPasswordEdit", "Ad-secret-7");
    messages_.Answer(kIdNo);
    Connect();
    std::vector<ShownMessage> shown = messages_.Take();
    ASSERT_EQ(shown.size(), 1u);
    // The message must start with the bind text plus ERR_LDAP_DOWN and end with ERR_AD_QUERY, the
    // question that No and Yes answer.
    const std::string expected = Format(T("ERR_BIND_LDAP"), server, "cn=me,dc=example") + T("ERR_LDAP_DOWN");
    EXPECT_EQ(shown[0].text.rfind(expected, 0), 0u) << shown[0].text;
    EXPECT_NE(shown[0].text.find("Error Code: -1"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.substr(shown[0].text.size() - T("ERR_AD_QUERY").size()), T("ERR_AD_QUERY"));
    EXPECT_EQ(shown[0].caption, T("ERR_ERROR"));
    EXPECT_EQ(shown[0].boxType, Box::kYesNo | Box::kIconError);
    EXPECT_TRUE(wizard_->isVisible()) << "No stays";
    EXPECT_EQ(wizard_->findChild<QLineEdit*>("adServerEdit")->text(), "") << "with the server emptied";

    // No emptied the server field, so it is typed again before the Yes round.
    Type("adServerEdit", server);
    messages_.Answer(kIdYes);
    Connect();
    EXPECT_FALSE(wizard_->isVisible()) << "Yes goes on without the directory";
    // Yes closes the wizard as Rejected and leaves GaveUp set on the info page.
    EXPECT_EQ(wizard_->result(), QDialog::Rejected);
    EXPECT_TRUE(wizard_->InfoPage()->GaveUp());
}

}  // namespace
}  // namespace Talvex::WizardTest
