// Exchange addresses of imported mails resolved through the directory named in
// the configuration file: a real slapd holding an Exchange organisation.
#include <gtest/gtest.h>

#include <regex>

#include "qvr_process.h"
#include "sim_setup.h"
#include "tests/directory/contoso_directory.h"

namespace Talvex::E2E {
namespace {

using nlohmann::json;

// The header field `name` of a stored message, unfolded; "" when absent.
std::string Header(const std::string& mime, const std::string& name) {
    const std::string head = "\r\n" + mime.substr(0, mime.find("\r\n\r\n"));
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    std::string value;
    for (size_t p = at + name.size() + 4; p < head.size(); ++p) {
        if (head.compare(p, 2, "\r\n") == 0) {
            if (p + 2 < head.size() && (head[p + 2] == ' ' || head[p + 2] == '\t')) {
                ++p;
                continue;
            }
            break;
        }
        value += head[p];
    }
    return value;
}

struct StoredMail {
    std::string from, to, cc;
};

std::string DirectoryOptions(const Fixture::SlapdServer& slapd, const std::string& password) {
    return "<ADLookup><ADServer>" + slapd.Url() + "</ADServer><ADUser>" + Fixture::kReaderDn + "</ADUser><ADPassword>" +
           password + "</ADPassword></ADLookup>";
}

std::map<std::string, StoredMail> ImportWithDirectory(const Fixture::SlapdServer& slapd, const std::string& password,
                                                      std::string* log) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {TALVEX_FIXTURE_DIR "/e2e_exchange.pst"};
    parts.options = DirectoryOptions(slapd, password);
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    *log = ReadFile(box.CommandLineLog());
    std::map<std::string, StoredMail> mails;
    const json state = sim->State();
    for (const json& m : Mailbox(state, "user@example.com").at("messages")) {
        const std::string mime = sim->MessageMime("user@example.com", m.at("id").get<int64_t>()).value_or("");
        mails[Header(mime, "Subject")] = {Header(mime, "From"), Header(mime, "To"), Header(mime, "Cc")};
    }
    return mails;
}

TEST(DirectoryE2E, ExchangeAddressesBecomeSmtpThroughTheConfiguredDirectory) {
    auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    std::string log;
    auto mails = ImportWithDirectory(*slapd, Fixture::kReaderPassword, &log);
    ASSERT_EQ(mails.size(), 2u) << log;
    // The sender is readable only with the configured credentials.
    EXPECT_EQ(mails["X01 from Exchange"].from, "Hidden Sender <hidden@contoso.test>") << log;
    EXPECT_EQ(mails["X01 from Exchange"].to, "John Doe <jdoe@contoso.test>");
    // Not in the directory: the display name alone.
    EXPECT_EQ(mails["X01 from Exchange"].cc.find('@'), std::string::npos) << mails["X01 from Exchange"].cc;
    EXPECT_NE(mails["X01 from Exchange"].cc.find("Not Listed"), std::string::npos);
    EXPECT_EQ(mails["X02 same sender again"].from, "Hidden Sender <hidden@contoso.test>");
    // One bind for the run, one search per distinct address.
    EXPECT_EQ(slapd->CountBinds(Fixture::kReaderDn), 1);
    EXPECT_EQ(slapd->CountSearches("cn=restricted"), 1);
}

TEST(DirectoryE2E, RefusedDirectoryPasswordTurnsLookupsOffAndTheMailsStillArrive) {
    auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    std::string log;
    auto mails = ImportWithDirectory(*slapd, "wrong-secret", &log);
    ASSERT_EQ(mails.size(), 2u) << log;
    for (const auto& [subject, mail] : mails) {
        SCOPED_TRACE(subject);
        EXPECT_NE(mail.from.find("Hidden Sender"), std::string::npos) << mail.from;
        EXPECT_EQ(mail.from.find('@'), std::string::npos) << mail.from;
    }
    EXPECT_EQ(mails["X01 from Exchange"].to.find('@'), std::string::npos);
    EXPECT_NE(mails["X02 same sender again"].to.find("carl@example.org"), std::string::npos);
    // Refused once, never tried again in this run; the password is not written anywhere.
    EXPECT_EQ(slapd->CountBinds(Fixture::kReaderDn), 1);
    EXPECT_NE(log.find("Exchange address lookups are turned off for the rest of this run."), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-secret"), std::string::npos);
}

// Meetings of an Exchange organisation: attendees and organizer named by
// legacy DNs arrive with their SMTP addresses, roles and answers; a meeting
// its owner organised under a former address is organised by the target
// account; an attendee the directory does not know is left out.
TEST(DirectoryE2E, MeetingAttendeesAndOrganizersFromExchangeArriveWithTheirAddresses) {
    auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {TALVEX_FIXTURE_DIR "/e2e_exchange_calendar.pst"};
    parts.accountExtra = "<organizerEmail>hidden@contoso.test</organizerEmail>";
    parts.options = DirectoryOptions(*slapd, Fixture::kReaderPassword);
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    std::map<std::string, std::string> invites;  // subject -> the stored default invite
    const json state = sim->State();
    for (const json& item : Mailbox(state, "user@example.com").at("calendar")) {
        const std::string xml = item.at("xml").get<std::string>();
        std::smatch name;
        ASSERT_TRUE(std::regex_search(xml, name, std::regex(" name=\"([^\"]*)\""))) << xml;
        invites[name[1]] = xml;
    }
    ASSERT_EQ(invites.size(), 2u) << run.output << ReadFile(box.CommandLineLog());
    const std::string& review = invites["M01 review"];
    EXPECT_NE(review.find("<or d=\"Hidden Sender\" a=\"user@example.com\"/>"), std::string::npos) << review;
    EXPECT_NE(review.find("<at d=\"John Doe\" a=\"jdoe@contoso.test\" role=\"REQ\" ptst=\"AC\"/>"), std::string::npos)
        << review;
    EXPECT_NE(review.find("<at d=\"Bea Berg\" a=\"bea@example.org\" role=\"OPT\" ptst=\"DE\"/>"), std::string::npos)
        << review;
    // The server takes no attendee without an address.
    EXPECT_EQ(review.find("Not Listed"), std::string::npos) << review;
    const std::string& planning = invites["M02 planning"];
    EXPECT_NE(planning.find("<or d=\"John Doe\" a=\"jdoe@contoso.test\"/>"), std::string::npos) << planning;
    // Only the organizer's former address stands for the target account.
    EXPECT_NE(planning.find("<at d=\"Hidden Sender\" a=\"hidden@contoso.test\" role=\"REQ\" ptst=\"AC\"/>"),
              std::string::npos)
        << planning;
    // One bind for the run, one search per distinct address.
    EXPECT_EQ(slapd->CountBinds(Fixture::kReaderDn), 1);
    EXPECT_EQ(slapd->CountSearches("cn=restricted"), 1);
}

}  // namespace
}  // namespace Talvex::E2E
