// The newer-version check: the version pairs, the anchor scan of the
// download page, which links may be offered, and the whole check from the
// destination page against the simulator's download page.
#include <QLabel>
#include <QSignalSpy>

#include "core/catalog.h"
#include "tests/wizard/wizard_support.h"
#include "tools/talvex-sim/config.h"
#include "wizard/download_dialog.h"
#include "wizard/newer_version.h"

namespace Talvex::WizardTest {
namespace {

using Wizard::ProgramVersion;

// One row of the version table: a test name, the program's three numbers, the server's version
// string and the expected answer.
struct VersionCase {
    const char* name;
    ProgramVersion program;
    const char* server;
    bool newer;
};

// Lets gtest print a failing case by its name.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class VersionPairTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionPairTest, ComparesAsTheServerVersionReads) {
    EXPECT_EQ(Wizard::ServerHasNewerVersion(GetParam().program, GetParam().server), GetParam().newer);
}

// Text after the third number (_GA, _GA_5839) does not change the answer. An empty string and a
// two-part version such as "8.0" both give false. The lambda turns each case name into the test
// name.
INSTANTIATE_TEST_SUITE_P(Pairs, VersionPairTest,
                         ::testing::Values(VersionCase{"SameVersionLowerRevision", {8, 0, 3}, "8.0.5_GA", true},
                                           VersionCase{"SameVersionHigherRevision", {8, 0, 3}, "8.0.2", false},
                                           VersionCase{"SameVersionSameRevision", {8, 0, 5}, "8.0.5_GA_5839", false},
                                           VersionCase{"OlderProgram", {7, 2, 0}, "8.0.0", true},
                                           VersionCase{"NewerProgram", {8, 1, 0}, "8.0.9", false},
                                           VersionCase{"EmptyServerVersion", {1, 0, 0}, "", false},
                                           VersionCase{"NoPatchNumber", {8, 0, 0}, "8.0", false},
                                           VersionCase{
                                               "ThisProgramAgainstTheSimulator", {1, 0, 0}, "8.0.5_GA_5839", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two anchors contain RIDORI; the later one, /d/new.exe, wins over RIDORI 7.
TEST(DownloadLinkTest, LastAnchorWhoseTextNamesTheWizardWins) {
    const std::string page =
        "<ul><li><A HREF=\"/d/old.exe\">RIDORI 7</A></li>"
        "<li><A HREF=\"/d/other.zip\">Other</A></li>"
        "<li><A HREF=\"/d/new.exe\">RIDORI PST Import Wizard 8</A></li><li><A HREF=\"/d/z\">Z</A></li></ul>";
    EXPECT_EQ(Wizard::FindDownloadLink(page), "/d/new.exe");
    // Lowercase tags are not matched, even though the text contains RIDORI.
    EXPECT_EQ(Wizard::FindDownloadLink("<a href=\"/d/x\">RIDORI</a><A HREF=\"/d/y\">Other</A>"), std::nullopt)
        << "the anchor is matched as the server writes it, in capitals";
    // A truncated href, and an anchor whose tag is never closed, both give no link.
    EXPECT_EQ(Wizard::FindDownloadLink("<A HREF=\"/d/cut"), std::nullopt);
    EXPECT_EQ(Wizard::FindDownloadLink("<A HREF=\"/d/x\">RIDORI never closed"), std::nullopt);
}

struct LinkCase {
    const char* name;
    const char* link;
    const char* offered;  // nullptr: not offered
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class SafeLinkTest : public ::testing::TestWithParam<LinkCase> {};

// The host is compared case-insensitively and comes back lowercased. A relative link is resolved
// under /talvex/downloads/.
TEST_P(SafeLinkTest, OnlyHttpAddressesOnTheServersHost) {
    const auto address = Wizard::SafeDownloadAddress("Mail.Example.com", GetParam().link);
    if (GetParam().offered) EXPECT_EQ(address, GetParam().offered);
    else EXPECT_EQ(address, std::nullopt) << *address;
}

// Only http and https links on the server's host are offered. Links are refused when they point to
// another host, are scheme-relative, carry any user part, use javascript in any letter case, or
// use file or ftp.
INSTANTIATE_TEST_SUITE_P(
    Links, SafeLinkTest,
    ::testing::Values(
        LinkCase{"RootRelative", "/talvex/downloads/RIDORI.exe", "http://mail.example.com/talvex/downloads/RIDORI.exe"},
        LinkCase{"Relative", "RIDORI.exe", "http://mail.example.com/talvex/downloads/RIDORI.exe"},
        LinkCase{"AbsoluteSameHostHttps", "https://MAIL.example.com/w.exe", "https://mail.example.com/w.exe"},
        LinkCase{"OtherHost", "http://evil.example.net/w.exe", nullptr},
        LinkCase{"SchemeRelativeOtherHost", "//evil.example.net/w.exe", nullptr},
        LinkCase{"UserPartDisguisingAHost", "http://mail.example.com@evil.example.net/w.exe", nullptr},
        LinkCase{"UserPartOnTheServer", "http://user:pw@mail.example.com/w.exe", nullptr},
        LinkCase{"Javascript", "javascript:alert(1)", nullptr},
        LinkCase{"JavascriptMixedCase", "JaVaScRiPt:alert(1)", nullptr},
        LinkCase{"File", "file:///etc/passwd", nullptr}, LinkCase{"Ftp", "ftp://mail.example.com/w.exe", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class NewerVersionFlowTest : public WizardTest {
protected:
    // Logs on through the destination page with the download page read from
    // the simulator; returns the address the wizard offered ("" for none).
    QString CheckedAddress() {
        OpenWizard();
        // Points the download-page fetch at the simulator instead of the default port.
        wizard_->SetDownloadPagePort(sim_->Port());
        // The spy is created before Next so an early emission is not missed.
        QSignalSpy checked(wizard_.get(), &Wizard::CPSTWizard::newerVersionChecked);
        EXPECT_TRUE(Next());
        FillDestination();
        EXPECT_TRUE(Next());
        EXPECT_TRUE(checked.wait(10000));
        // "(none)" means the signal never came within 10 s, which differs from the empty string
        // the wizard sends when it offers nothing.
        return checked.isEmpty() ? QString("(none)") : checked.first().first().toString();
    }
    // Finds the dialog among the wizard's children; nullptr when none was created.
    Wizard::CDownloadNewVersion* Dialog() { return wizard_->findChild<Wizard::CDownloadNewVersion*>(); }
};

TEST_F(NewerVersionFlowTest, ServerLinkIsOfferedInTheDialog) {
    StartSim();
    const QString address = CheckedAddress();
    // The address uses http and the simulator's host.
    EXPECT_EQ(address.toStdString(), "http://127.0.0.1/talvex/downloads/RIDORI-PST-Import-8.0.5_GA_5839.exe");
    Wizard::CDownloadNewVersion* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle().toStdString(), MessageCatalog::Text("LATEST_VERSION_CAPTION"));
    UrlCatcher browser("http");
    auto* link = dialog->findChild<QLabel*>("downloadLink");
    // Emitting linkActivated stands in for clicking the link. The catcher records the URL instead
    // of opening a browser.
    emit link->linkActivated(link->text());
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0].toString(), address);
    dialog->reject();
    // Closing the dialog does not halt the wizard, which has moved on to the PST page.
    EXPECT_EQ(CurrentId(), Wizard::kPstPage) << "the wizard went on";
}

TEST_F(NewerVersionFlowTest, PageWithoutAMatchingAnchorShowsNothing) {
    // Replaces the simulator's download list with one anchor that does not name the wizard.
    StartSim(R"(, "downloads": [{"href": "/d/other.zip", "text": "Other tools"}])");
    EXPECT_EQ(CheckedAddress(), "");
    EXPECT_EQ(Dialog(), nullptr);
}

TEST_F(NewerVersionFlowTest, AnchorToAnotherHostIsNotOffered) {
    StartSim(R"(, "downloads": [{"href": "http://downloads.evil.example.net/RIDORI.exe", "text": "RIDORI 9"}])");
    EXPECT_EQ(CheckedAddress(), "");
    EXPECT_EQ(Dialog(), nullptr);
}

TEST_F(NewerVersionFlowTest, JavascriptAnchorIsNotOffered) {
    StartSim(R"x(, "downloads": [{"href": "javascript:alert(1)", "text": "RIDORI 9"}])x");
    EXPECT_EQ(CheckedAddress(), "");
}

TEST_F(NewerVersionFlowTest, EmptyServerVersionNeverReadsThePage) {
    // With an empty server version the check stops early: nothing is offered and serverVersion
    // stays empty.
    StartSim(R"(, "version": "")");
    EXPECT_EQ(CheckedAddress(), "");
    EXPECT_EQ(Params().serverVersion, "");
}

TEST(DownloadPageFetchTest, OversizedPageIsCutAndNotReadToTheEnd) {
    // A download page of 3 MB: read up to the limit, no anchor found past it.
    std::string links = R"(, "downloads": [)";
    // 30000 filler anchors push the only matching anchor far past the first megabyte of the page.
    for (int i = 0; i < 30000; ++i)
        links += R"({"href": "/d/filler)" + std::to_string(i) + R"(.zip", "text": "Other tool with a long name"},)";
    links += R"({"href": "/d/late.exe", "text": "RIDORI 9"}])";
    Sim::SimServer sim(Sim::ParseConfigText(R"({"accounts": [])" + links + "}"));
    sim.Start();
    // Program 1.0.0 against server 8.0.5 counts as newer, so the size limit is the only reason no
    // link is found.
    const auto found = Wizard::FindNewerVersion({1, 0, 0}, "8.0.5", "127.0.0.1", sim.Port());
    EXPECT_EQ(found, std::nullopt) << "the anchor after the first megabyte is never seen";
}

}  // namespace
}  // namespace Talvex::WizardTest
