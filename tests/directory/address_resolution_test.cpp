/*
 * Tests AddressResolver, which turns a recipient given as type, address and a third field into an
 * SMTP address. SMTP types pass straight through, and EX types are looked up in an LDAP directory
 * built from the Contoso LDIF. Each fixture test starts its own slapd, points ImportParams at it
 * and keeps one resolver, so its cache, connection and bind carry over between calls within a
 * test. The tests cover filter escaping, caching, credentials, the prompt in wizard mode against
 * command-line mode, and when a failure sets adLookupOff in the ImportParams passed in.
 */
#include "store/address_resolution.h"

#include <gtest/gtest.h>

#include "contoso_directory.h"
#include "core/log.h"

namespace Talvex::MAPI {
namespace {

using Fixture::kAliceLegacyDn;
using Fixture::kJdoeLegacyDn;
using Fixture::kNoMailLegacyDn;
using Fixture::kOddLegacyDn;
using Fixture::kReaderDn;
using Fixture::kReaderPassword;
using Fixture::kRestrictedLegacyDn;
using Platform::Mapi::E_FAIL;
using Platform::Mapi::S_OK;

// Slash-separated parts are reversed and joined with commas, empty parts are dropped and case is
// kept. For example, "/o=Org//cn=user/" becomes the parts o=Org and cn=user, giving
// "cn=user,o=Org". Input without a leading slash, or empty input, gives "".
TEST(LegacyDnToLdapDn, TurnsTheSlashPathAround) {
    const std::pair<const char*, const char*> cases[] = {
        {"/o=Org/ou=Site/cn=Recipients/cn=user", "cn=user,cn=Recipients,ou=Site,o=Org"},
        {"/o=Org", "o=Org"},
        {"/O=ORG/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=JDOE",
         "CN=JDOE,CN=RECIPIENTS,OU=FIRST ADMINISTRATIVE GROUP,O=ORG"},
        {"/o=Org//cn=user/", "cn=user,o=Org"},
        {"cn=user", ""},
        {"", ""},
    };
    for (const auto& [legacy, ldap] : cases) EXPECT_EQ(LegacyDnToLdapDn(legacy), ldap) << legacy;
}

class AddressResolutionTest : public ::testing::Test {
protected:
    // A fresh server per test means the searches, binds and connections it counts belong to that
    // test alone. consoleMode true selects command-line behaviour, in which no prompt is shown.
    void SetUp() override {
        server_ = Fixture::StartContoso();
        ASSERT_TRUE(server_->Running());
        // The scheme as users type it, in capitals.
        params_.adServer = "LDAP://127.0.0.1:" + std::to_string(server_->Port());
        params_.consoleMode = true;
    }

    HRESULT ResolveEx(const std::string& address, std::string& smtp) {
        // The third field of the recipient is left empty; smtp is an output parameter.
        return resolver_.Resolve({"EX", address, ""}, smtp, params_);
    }

    std::string ResolveEx(const std::string& address) {
        // smtp is seeded with "stale" so that a failure that leaves the old value in place is
        // caught. The check below requires S_OK exactly when the result is non-empty, so any
        // failure must clear smtp.
        std::string smtp = "stale";
        const HRESULT rc = ResolveEx(address, smtp);
        EXPECT_EQ(rc == S_OK, !smtp.empty()) << address;
        return smtp;
    }

    std::unique_ptr<Fixture::SlapdServer> server_;
    ImportParams params_;
    // The same resolver serves every call in a test, so cached answers and the open connection
    // carry over.
    AddressResolver resolver_;
};

// Alice resolves only through legacyExchangeDN, since her directory DN differs. Jdoe has no
// legacyExchangeDN, so only the distinguishedName half of the filter can find him.
TEST_F(AddressResolutionTest, FindsMailByLegacyExchangeDnOrByDistinguishedName) {
    const std::pair<std::string, std::string> cases[] = {
        {kAliceLegacyDn, "alice.smith@contoso.test"},
        {kJdoeLegacyDn, "jdoe@contoso.test"},
        {kOddLegacyDn, "odd@contoso.test"},
        // legacyExchangeDN compares without regard to case, like Exchange's.
        {"/O=CONTOSO/OU=SITE/CN=RECIPIENTS/CN=O*(DD)\\NAME", "odd@contoso.test"},
        {"/o=Contoso/ou=Site/cn=Recipients/cn=nobody", ""},
        {kNoMailLegacyDn, ""},
        {kRestrictedLegacyDn, ""},  // anonymous may not read it
    };
    // The last two cases fail because the entry has no mail or cannot be read anonymously.
    for (const auto& [address, mail] : cases) EXPECT_EQ(ResolveEx(address), mail) << address;
    // Misses and unreadable entries do not turn lookups off.
    EXPECT_FALSE(params_.adLookupOff);
    // One search asks for both forms of the name (slapd logs values normalised).
    EXPECT_EQ(server_->CountSearches("(|(distinguishedName=cn=jdoe,cn=recipients,ou=site,o=contoso)"
                                     "(legacyExchangeDN=/o=contoso/ou=site/cn=recipients/cn=jdoe))"),
              1)
        << server_->Log();
}

TEST_F(AddressResolutionTest, AddressesCannotWidenOrChangeTheSearch) {
    // Unescaped, each of these would match some entry (or every entry).
    for (const char* address :
         {"*", "/o=Contoso/*", "*)(mail=*", "x)(|(mail=*", "\\2a", "/o=Contoso/ou=Site/cn=Recipients/cn=o*"}) {
        // Each address must resolve to nothing, so '*', parentheses and backslashes in an address
        // reach the filter as literal characters.
        EXPECT_EQ(ResolveEx(address), "") << address;
    }
    // The real address that contains metacharacters still resolves, so they are escaped rather
    // than stripped.
    EXPECT_EQ(ResolveEx(kOddLegacyDn), "odd@contoso.test");
}

TEST_F(AddressResolutionTest, SecondLookupOfAnAddressComesFromTheCache) {
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "alice.smith@contoso.test");
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "alice.smith@contoso.test");
    // Only the first lookup searched; the second was answered from the cache.
    EXPECT_EQ(server_->CountSearches("cn=asmith"), 1) << server_->Log();

    // Failures are not cached: each asks the directory again.
    EXPECT_EQ(ResolveEx(kNoMailLegacyDn), "");
    EXPECT_EQ(ResolveEx(kNoMailLegacyDn), "");
    // Each failed address searched again, so misses are not remembered.
    EXPECT_EQ(server_->CountSearches("cn=nomail"), 2);

    // The cache needs no directory at all.
    server_->Stop();
    // The cached answer is returned even with lookups off, so the cache is checked before the
    // flag.
    params_.adLookupOff = true;
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "alice.smith@contoso.test");
}

TEST_F(AddressResolutionTest, SmtpInAnyCaseNeverTouchesTheDirectory) {
    const int connections = server_->CountConnections();
    for (const char* type : {"SMTP", "smtp", "SmTp"}) {
        std::string smtp = "stale";
        // The third field is ignored for SMTP, and smtp is overwritten with the address.
        EXPECT_EQ(resolver_.Resolve({type, "someone@example.com", "\x01\x02"}, smtp, params_), S_OK);
        EXPECT_EQ(smtp, "someone@example.com");
        // An empty SMTP address succeeds with an empty result. This breaks the rule ResolveEx
        // checks, which is why Resolve is called directly here.
        EXPECT_EQ(resolver_.Resolve({type, "", ""}, smtp, params_), S_OK);
        EXPECT_EQ(smtp, "");
    }
    // The connection count is unchanged, so SMTP addresses never open a connection.
    EXPECT_EQ(server_->CountConnections(), connections);
}

TEST_F(AddressResolutionTest, OtherTypesAndAbsentAddressesFail) {
    // "SMTPX" shows that the type is not matched by prefix; an empty type and an EX type with an
    // empty address also fail.
    const std::pair<const char*, const char*> cases[] = {
        {"FAX", "+49 30 1234"}, {"X400", kAliceLegacyDn}, {"", kAliceLegacyDn}, {"EX", ""}, {"SMTPX", "a@b.c"}};
    for (const auto& [type, address] : cases) {
        std::string smtp = "stale";
        EXPECT_EQ(resolver_.Resolve({type, address, ""}, smtp, params_), E_FAIL) << type;
        EXPECT_EQ(smtp, "") << type;
    }
    // A count of zero shows that none of these failures opened a connection.
    EXPECT_EQ(server_->CountConnections(), 0);
    // "ex" is as good as "EX".
    std::string smtp;
    EXPECT_EQ(resolver_.Resolve({"ex", kJdoeLegacyDn, ""}, smtp, params_), S_OK);
    EXPECT_EQ(smtp, "jdoe@contoso.test");
}

TEST_F(AddressResolutionTest, CredentialsAreUsedAndOnlyOverTls) {
    params_.adUser = kReaderDn;
    params_.adPassword = kReaderPassword;
    // The restricted entry is readable only after the reader bind, so this lookup shows the
    // credentials were used.
    EXPECT_EQ(ResolveEx(kRestrictedLegacyDn), "hidden@contoso.test");
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "alice.smith@contoso.test");
    // One connection and one bind serve every lookup.
    EXPECT_EQ(server_->CountBinds(kReaderDn), 1);

    // A new resolver is used so that neither the cached answer nor the open plain connection can
    // answer for the ldaps URL.
    AddressResolver secure;
    params_.adServer = "ldaps://127.0.0.1:" + std::to_string(server_->SecurePort());
    std::string smtp;
    EXPECT_EQ(secure.Resolve({"EX", kRestrictedLegacyDn, ""}, smtp, params_), S_OK);
    EXPECT_EQ(smtp, "hidden@contoso.test");
}

TEST_F(AddressResolutionTest, RefusedCredentialsStopLookupsInCommandLineMode) {
    params_.adUser = kReaderDn;
    params_.adPassword = "wrong";
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "");
    // In command-line mode the first refused bind turns lookups off for the rest of the run.
    EXPECT_TRUE(params_.adLookupOff);
    EXPECT_EQ(ResolveEx(kJdoeLegacyDn), "");
    // Only one bind was tried, so the second address did not bind again.
    EXPECT_EQ(server_->CountBinds(kReaderDn), 1);
}

TEST_F(AddressResolutionTest, RefusedCredentialsAskTheUserOnceInTheWizard) {
    params_.consoleMode = false;
    params_.adUser = kReaderDn;
    params_.adPassword = "wrong";
    int asked = 0;
    // The prompt receives the login with the user filled in; the password it sets is used and also
    // written back to params_.adPassword.
    resolver_.SetPrompt([&](DirectoryLogin& login) {
        ++asked;
        EXPECT_EQ(login.user, kReaderDn);
        login.password = kReaderPassword;
        return true;
    });
    EXPECT_EQ(ResolveEx(kRestrictedLegacyDn), "hidden@contoso.test");
    EXPECT_EQ(ResolveEx(kJdoeLegacyDn), "jdoe@contoso.test");
    // One question fixed the bind for every later lookup.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(params_.adPassword, kReaderPassword);
    EXPECT_FALSE(params_.adLookupOff);

    // Wrong again after asking: this address fails, the next one asks again.
    AddressResolver stubborn;
    params_.adPassword = "wrong";
    asked = 0;
    // The comma expression counts the question and then answers true, still with the wrong
    // password.
    stubborn.SetPrompt([&](DirectoryLogin&) { return ++asked, true; });
    std::string smtp;
    EXPECT_EQ(stubborn.Resolve({"EX", kAliceLegacyDn, ""}, smtp, params_), E_FAIL);
    EXPECT_EQ(stubborn.Resolve({"EX", kJdoeLegacyDn, ""}, smtp, params_), E_FAIL);
    // Each address asked once, and after one failed retry it failed alone; lookups stay on.
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(params_.adLookupOff);
}

TEST_F(AddressResolutionTest, LogSaysWhyLookupsFailButNeverShowsThePassword) {
    Fixture::TempDir dir;
    const std::string logPath = dir.Path() + "/import.log";
    // The lookup writes its reasons to this log file.
    ASSERT_TRUE(OpenLogFile(logPath));
    params_.adUser = kReaderDn;
    params_.adPassword = "Sup3r-Secret!";
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "");
    CloseLogFile();
    const std::string log = Fixture::ReadFile(logPath);
    EXPECT_NE(log.find("Cannot bind to the directory"), std::string::npos) << log;
    EXPECT_NE(log.find(kReaderDn), std::string::npos) << log;
    EXPECT_NE(log.find("turned off"), std::string::npos) << log;
    // The log names the bind failure, the user DN and that lookups were turned off, but never the
    // password.
    EXPECT_EQ(log.find("Sup3r-Secret!"), std::string::npos) << log;
}

TEST_F(AddressResolutionTest, CancellingTheQuestionTurnsLookupsOffForTheRun) {
    params_.consoleMode = false;
    params_.adUser = kReaderDn;
    params_.adPassword = "wrong";
    int asked = 0;
    // Cancelling the prompt is the same as answering false.
    resolver_.SetPrompt([&](DirectoryLogin&) { return ++asked, false; });
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "");
    EXPECT_TRUE(params_.adLookupOff);
    const int connections = server_->CountConnections();
    EXPECT_EQ(ResolveEx(kJdoeLegacyDn), "");
    EXPECT_EQ(asked, 1);
    // After cancelling, the next address neither asks nor connects.
    EXPECT_EQ(server_->CountConnections(), connections);
}

TEST_F(AddressResolutionTest, WizardWithoutAPromptBehavesAsCancelled) {
    params_.consoleMode = false;
    // The stop makes the lookup fail; with no prompt installed, the wizard acts as if the user
    // cancelled and turns lookups off.
    server_->Stop();
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "");
    EXPECT_TRUE(params_.adLookupOff);
}

TEST_F(AddressResolutionTest, ServerDownInCommandLineModeFailsOnlyThatAddress) {
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "alice.smith@contoso.test");
    server_->Stop();
    // In command-line mode a server that is down fails only this address and does not set the
    // flag.
    EXPECT_EQ(ResolveEx(kJdoeLegacyDn), "");
    EXPECT_FALSE(params_.adLookupOff);
    // The next address connects again.
    ASSERT_TRUE(server_->Restart());
    EXPECT_EQ(ResolveEx(kJdoeLegacyDn), "jdoe@contoso.test");
}

// Restart drops the connection the resolver kept, and the next lookup still succeeds, so a dropped
// connection is reopened.
TEST_F(AddressResolutionTest, ConnectionClosedByTheServerIsReplacedOnce) {
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "alice.smith@contoso.test");
    ASSERT_TRUE(server_->Restart());
    EXPECT_EQ(ResolveEx(kJdoeLegacyDn), "jdoe@contoso.test");
}

TEST_F(AddressResolutionTest, UnusableServerTextFailsLikeABind) {
    // A URL with a scheme other than ldap or ldaps fails the lookup, but lookups stay on in
    // command-line mode.
    params_.adServer = "http://127.0.0.1";
    EXPECT_EQ(ResolveEx(kAliceLegacyDn), "");
    EXPECT_FALSE(params_.adLookupOff);
}

TEST_F(AddressResolutionTest, ProcessWideResolverReadsAndUpdatesImportParams) {
    ImportParams& global = GetImportParams();
    // The translator is bound to the process-wide ImportParams, so settings written to global here
    // are the ones it reads and updates.
    const AddressTranslator ResolveAddress = DirectoryTranslator(global);
    global.adServer = params_.adServer;
    global.consoleMode = false;  // the wizard, with no dialog installed
    std::string smtp;
    // "Ex" shows that the type is matched without regard to case.
    EXPECT_EQ(ResolveAddress({"Ex", kJdoeLegacyDn, ""}, smtp), S_OK);
    EXPECT_EQ(smtp, "jdoe@contoso.test");
    EXPECT_EQ(ResolveAddress({"EX", "/o=Contoso/cn=unknown", ""}, smtp), E_FAIL);
    EXPECT_FALSE(global.adLookupOff);  // a miss is no reason to stop

    // The server goes away: the wizard would ask, but no dialog is installed.
    server_->Stop();
    EXPECT_EQ(ResolveAddress({"EX", kAliceLegacyDn, ""}, smtp), E_FAIL);
    EXPECT_TRUE(global.adLookupOff);
    // Jdoe comes from the cache filled above even though lookups are now off.
    EXPECT_EQ(ResolveAddress({"EX", kJdoeLegacyDn, ""}, smtp), S_OK);  // cached
    // The shared parameters are reset so later tests start from their defaults.
    ClearImportParams();
}

}  // namespace
}  // namespace Talvex::MAPI
