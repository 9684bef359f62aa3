// The destination page against the simulator: the checks of Next in their
// order, the connection and logon failures with their messages, the
// certificate question, the secure box's port switching, help, and what a
// successful logon leaves in ImportParams.
#include <QCheckBox>
#include <QDesktopServices>
#include <QUrl>

#include "core/settings.h"
#include "core/show_message.h"
#include "platform/registry/settings_store.h"
#include "tests/support/free_port.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/catalog_text.h"
#include "wizard/destination_logon.h"

namespace Talvex::WizardTest {
namespace {

using Wizard::kDestinationPage;
using Wizard::kPstPage;

// Adds two helpers over WizardTest for tests that sit on the destination page.
class DestinationPageTest : public WizardTest {
protected:
    void OpenOnDestination() {
        OpenWizard();
        ASSERT_TRUE(Next());
        ASSERT_EQ(CurrentId(), kDestinationPage);
    }
    // Presses Next and expects to stay, with exactly one box.
    ShownMessage Refused() {
        EXPECT_FALSE(Next());
        EXPECT_EQ(CurrentId(), kDestinationPage);
        std::vector<ShownMessage> shown = messages_->Take();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? ShownMessage{} : shown.front();
    }
};

std::string T(const char* key) { return MessageCatalog::Text(key); }

// Each row fills the fields as given (on top of a complete, valid set) and
// names the message Next must show: the first failing check wins.
struct FieldCase {
    const char* name;
    std::string host, user, password;
    const char* message;
};

// Found by gtest through argument-dependent lookup, so a failing case prints its name instead of
// raw bytes.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class DestinationFieldTest : public DestinationPageTest, public ::testing::WithParamInterface<FieldCase> {};

// The port is the simulator's own, so only the field checks can refuse, and the SOAP request
// counter at 0 proves no request was sent.
TEST_P(DestinationFieldTest, FirstFailingCheckIsShownAndThePageStays) {
    StartSim();
    OpenOnDestination();
    const FieldCase& c = GetParam();
    Type("hostEdit", c.host);
    Type("portEdit", std::to_string(sim_->Port()));
    Type("userEdit", c.user);
    Type("passwordEdit", c.password);
    const ShownMessage shown = Refused();
    EXPECT_EQ(shown.text, T(c.message));
    EXPECT_EQ(shown.caption, T("ERR_INVALID_PARM"));
    EXPECT_EQ(shown.boxType, Box::kOk | Box::kIconWarning);
    EXPECT_EQ(sim_->State()["counters"]["soap"]["requests"], 0) << "no connection before the fields are valid";
}

// Host is checked before the account and the account before the password: a host ending in a dot
// is refused even with user and password filled.
INSTANTIATE_TEST_SUITE_P(
    Order, DestinationFieldTest,
    ::testing::Values(FieldCase{"AllEmpty", "", "", "", "ERR_INVALID_HOSTNAME"},
                      FieldCase{"HostEndsInDot", "mail.example.com.", "u", "p", "ERR_INVALID_HOSTNAME"},
                      FieldCase{"UserAndPasswordEmpty", "127.0.0.1", "", "", "ERR_INVALID_ACCTNAME"},
                      FieldCase{"PasswordEmpty", "127.0.0.1", "user@example.com", "", "ERR_INVALID_PASSWORD"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no stored settings the port is the plain 80; ticking the box shows 443, a port typed while
// ticked is kept for the secure state, and unticking shows 80 again.
TEST_F(DestinationPageTest, DefaultsOnAFirstRunAndTheSecureBoxSwitchesPorts) {
    OpenOnDestination();
    auto* secure = Find<QCheckBox>("secureCheck");
    EXPECT_EQ(Find<QLineEdit>("hostEdit")->text(), "");
    EXPECT_EQ(Find<QLineEdit>("portEdit")->text(), "80");
    EXPECT_FALSE(secure->isChecked());
    EXPECT_TRUE(ButtonShown(QWizard::BackButton));
    EXPECT_TRUE(ButtonShown(QWizard::NextButton));
    EXPECT_TRUE(ButtonShown(QWizard::HelpButton));
    EXPECT_FALSE(ButtonShown(QWizard::FinishButton));

    QTest::mouseClick(secure, Qt::LeftButton, {}, QPoint(5, secure->height() / 2));
    EXPECT_EQ(Find<QLineEdit>("portEdit")->text(), "443");
    Type("portEdit", "8443");
    secure->setChecked(false);
    EXPECT_EQ(Find<QLineEdit>("portEdit")->text(), "80") << "unticking restores the plain port";
    secure->setChecked(true);
    EXPECT_EQ(Find<QLineEdit>("portEdit")->text(), "8443") << "ticking again shows the secure port typed";
}

TEST_F(DestinationPageTest, RememberedValuesFillThePage) {
    // Written before the page opens, so the page fills its fields from these stored values when it
    // is shown.
    Registry::SettingsStore store(Registry::SettingsStore::DefaultPath());
    ASSERT_TRUE(store.SetString(kPstMigrationKey, "HostName", "mail.example.com").ok);
    ASSERT_TRUE(store.SetDword(kPstMigrationKey, "Port", 8443).ok);
    ASSERT_TRUE(store.SetDword(kPstMigrationKey, "SecureCon", 1).ok);
    OpenOnDestination();
    EXPECT_EQ(Find<QLineEdit>("hostEdit")->text(), "mail.example.com");
    EXPECT_EQ(Find<QLineEdit>("portEdit")->text(), "8443");
    EXPECT_TRUE(Find<QCheckBox>("secureCheck")->isChecked());
    Find<QCheckBox>("secureCheck")->setChecked(false);
    EXPECT_EQ(Find<QLineEdit>("portEdit")->text(), "80") << "the stored port belongs to the secure state";
}

TEST_F(DestinationPageTest, SuccessfulLogonFillsTheConnectionAndMovesOn) {
    StartSim();
    OpenOnDestination();
    // Only "user" is typed; the simulator returns the full address, which lands in both account
    // fields below.
    FillDestination("user", kUserPassword);  // the server completes the name
    // On failure the first box's text is printed to explain why Next was refused.
    ASSERT_TRUE(Next()) << (messages_->Count() ? messages_->Take().front().text : "");
    EXPECT_EQ(CurrentId(), kPstPage);
    const ImportParams& p = Params();
    EXPECT_EQ(p.serverHost, "127.0.0.1");
    EXPECT_EQ(p.serverPort, sim_->Port());
    EXPECT_FALSE(p.useSsl);
    EXPECT_EQ(p.authAccount, "user@example.com");
    EXPECT_EQ(p.targetAccount, "user@example.com");
    EXPECT_EQ(p.targetDomain, "example.com");
    EXPECT_EQ(p.password, kUserPassword);
    EXPECT_EQ(p.adminCapable, 0);
    EXPECT_EQ(p.serverVersion, "8.0.5_GA_5839");
}

TEST_F(DestinationPageTest, WrongPasswordShowsTheServersFault) {
    StartSim();
    OpenOnDestination();
    FillDestination("user@example.com", "wrong");
    const ShownMessage shown = Refused();
    EXPECT_EQ(shown.caption, T("ERR_AUTH_ERR")) << "an account fault, not a service fault";
    EXPECT_EQ(shown.boxType, Box::kOk | Box::kIconError);
    // The fault code and its catalog text are formatted into ERR_AUTH_UNABLE; an account.* code
    // takes the ERR_AUTH_ERR caption, where a service.* code takes ERR_SERVICE_ERROR.
    EXPECT_EQ(shown.text, Format(T("ERR_AUTH_UNABLE"), "account.AUTH_FAILED", T("account.AUTH_FAILED")));
    EXPECT_TRUE(Params().authAccount.empty()) << "nothing is taken from a failed logon";
}

TEST_F(DestinationPageTest, UnreachableServerNamesTheHostCutTo20Characters) {
    OpenOnDestination();
    // 25 characters, so the message shows the first 20 followed by "..."; port 1 makes the
    // connection fail.
    const std::string host = "host-name-of-25-chars.xyz";
    ASSERT_EQ(host.size(), 25u);
    Type("hostEdit", host);
    Type("portEdit", "1");
    Type("userEdit", "u");
    Type("passwordEdit", "p");
    const ShownMessage shown = Refused();
    EXPECT_EQ(shown.caption, T("ERR_CONN_FAILED"));
    // rfind with position 0 returns 0 only when the text starts with the given string.
    EXPECT_EQ(shown.text.rfind("Connection to host-name-of-25-char...:1 failed\n", 0), 0u) << shown.text;
}

TEST_F(DestinationPageTest, RefusedConnectionOnLoopback) {
    OpenOnDestination();
    Type("hostEdit", "127.0.0.1");
    // A free port has nothing listening, so the loopback connection is refused.
    Type("portEdit", std::to_string(TestSupport::FreeTcpPort()));
    Type("userEdit", "u");
    Type("passwordEdit", "p");
    const ShownMessage shown = Refused();
    EXPECT_EQ(shown.caption, T("ERR_CONN_FAILED"));
    EXPECT_NE(shown.text.find(T("ERR_WINHTTP_CANNOT_CONNECT")), std::string::npos) << shown.text;
}

TEST_F(DestinationPageTest, SelfSignedCertificateNoStaysYesRepeatsOnce) {
    // The second argument makes the simulator serve TLS, unlike the plain StartSim in the next
    // test.
    StartSim("", true);
    OpenOnDestination();
    FillDestination();
    Find<QCheckBox>("secureCheck")->setChecked(true);
    Type("portEdit", std::to_string(sim_->Port()));

    // The answer is queued before Next, so the certificate question gets No: the page stays and
    // acceptInvalidCert stays false.
    messages_->Answer(kIdNo);
    ShownMessage question = Refused();
    EXPECT_EQ(question.caption, T("ERR_INVALID_CERT"));
    EXPECT_EQ(question.boxType, Box::kYesNo | Box::kIconWarning);
    EXPECT_EQ(question.text.rfind(T("ERR_WINHTTP_SECURE_FAILURE") + "\nContinue with the invalid certificate?", 0), 0u)
        << question.text;
    EXPECT_FALSE(Params().acceptInvalidCert);

    // With Yes the flag is set and the logon is tried once more, so exactly one question is
    // recorded and the page moves on.
    messages_->Answer(kIdYes);
    ASSERT_TRUE(Next());
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u) << "one question, then the logon goes through";
    EXPECT_EQ(shown[0].caption, T("ERR_INVALID_CERT"));
    EXPECT_TRUE(Params().acceptInvalidCert);
    EXPECT_TRUE(Params().useSsl);
}

TEST_F(DestinationPageTest, CertificateStillFailingAfterYesEndsWithConnectionFailed) {
    // A plain-HTTP server on the secure box: the TLS handshake fails however
    // the certificate is judged.
    StartSim();
    OpenOnDestination();
    FillDestination();
    Find<QCheckBox>("secureCheck")->setChecked(true);
    Type("portEdit", std::to_string(sim_->Port()));
    messages_->Answer(kIdYes);
    EXPECT_FALSE(Next());
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_FALSE(shown.empty());
    // Two outcomes are accepted: a certificate question followed by a connection failure, or a
    // connection failure alone.
    if (shown.size() == 2) {
        EXPECT_EQ(shown[0].caption, T("ERR_INVALID_CERT"));
        EXPECT_EQ(shown[1].text, Format(T("ERR_CONN_FAILED_INFO"), "127.0.0.1", sim_->Port()));
        EXPECT_EQ(shown[1].caption, T("ERR_CONN_FAILED"));
        EXPECT_FALSE(Params().acceptInvalidCert);
    } else {
        // libcurl may report a plain-text answer as a protocol error instead.
        EXPECT_EQ(shown[0].caption, T("ERR_CONN_FAILED"));
    }
}

TEST_F(DestinationPageTest, HelpOpensTheServersGuideOrAsksForTheHost) {
    OpenOnDestination();
    // Records opened https URLs in opened, which the test reads after the second Help click.
    UrlCatcher catcher("https");
    QTest::mouseClick(Button(QWizard::HelpButton), Qt::LeftButton);
    std::vector<ShownMessage> shown = messages_->Take();
    ASSERT_EQ(shown.size(), 1u);
    // Without a host, Help asks for one instead of opening a URL.
    EXPECT_EQ(shown[0].text, T("ERR_HELP_DOC"));
    EXPECT_EQ(shown[0].caption, T("ERR_INVALID_PARM"));

    Type("hostEdit", "mail.example.com");
    Find<QCheckBox>("secureCheck")->setChecked(true);
    QTest::mouseClick(Button(QWizard::HelpButton), Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1);
    // The secure box gives https and port 443, and the spaces in the file name are encoded as %20.
    EXPECT_EQ(catcher.opened.front().toString(QUrl::FullyEncoded).toStdString(),
              "https://mail.example.com:443/talvexAdmin/adminhelp/pdf/"
              "User%20Instructions%20for%20QVR%20Import%20Wizard.pdf");
}

TEST(LogonFailureMessageTest, ServiceFaultsTakeTheServiceCaption) {
    Wizard::LogonOutcome outcome;
    outcome.kind = Wizard::LogonOutcome::Kind::ServerFault;
    outcome.faultCode = "service.PERM_DENIED";
    outcome.faultMessage = "permission denied for mail.example.com";
    // The braced values are host, port, secure flag, user and password; a host of 16 characters is
    // under the 20-character limit, so the fault message stays as given.
    const auto message = Wizard::LogonFailureMessage(outcome, {"mail.example.com", 80, false, "u", "p"}, false);
    EXPECT_STREQ(message.captionKey, "ERR_SERVICE_ERROR");
    EXPECT_EQ(message.text, Format(MessageCatalog::Text("ERR_AUTH_UNABLE"), "service.PERM_DENIED",
                                   "permission denied for mail.example.com"));
}

TEST(LogonFailureMessageTest, LongUserAndHostInAFaultAreShortened) {
    Wizard::LogonOutcome outcome;
    outcome.kind = Wizard::LogonOutcome::Kind::ServerFault;
    outcome.faultCode = "account.MAINTENANCE_MODE";
    const std::string user = "a.very.long.user.name@example.com";
    const std::string host = "host-name-of-25-chars.xyz";
    outcome.faultMessage = "account " + user + " on " + host + " is in maintenance";
    const auto message = Wizard::LogonFailureMessage(outcome, {host, 80, false, user, "p"}, false);
    EXPECT_STREQ(message.captionKey, "ERR_AUTH_ERR");
    // The 33-character user keeps its first 20 characters, "a.very.long.user.nam", and the
    // 25-character host its first 20, each followed by "...".
    EXPECT_EQ(message.text, Format(MessageCatalog::Text("ERR_AUTH_UNABLE"), "account.MAINTENANCE_MODE",
                                   "account a.very.long.user.nam... on host-name-of-25-char... is in maintenance"));
}

TEST(ShortenedForMessageTest, TwentyCharactersStayTwentyOneAreCut) {
    // The limit is inclusive: 20 characters pass unchanged and 21 are cut to 20 plus "...".
    EXPECT_EQ(Wizard::ShortenedForMessage(std::string(20, 'h')), std::string(20, 'h'));
    EXPECT_EQ(Wizard::ShortenedForMessage(std::string(21, 'h')), std::string(20, 'h') + "...");
    // Characters, not bytes: 21 umlauts are cut after the 20th.
    std::string umlauts;
    for (int i = 0; i < 21; ++i) umlauts += "\xC3\xA4";
    // Each umlaut is two bytes in UTF-8, so 20 characters end at byte 40.
    EXPECT_EQ(Wizard::ShortenedForMessage(umlauts), umlauts.substr(0, 40) + "...");
}

}  // namespace
}  // namespace Talvex::WizardTest
