/*
 * Tests the directory client against a real slapd: server URL parsing and filter escaping as plain
 * functions, then LdapDirectory::Open and FindFirstValue over plain, StartTLS and ldaps
 * connections. Each fixture test gets a fresh server from SetUp and reads that server's log to
 * show what reached it, such as connections and binds. The cases pin down these rules: a password
 * is sent only under TLS, an ldaps connection with no credentials binds by client certificate over
 * SASL EXTERNAL, and searches run below the URL's base or, without one, below the base the
 * directory reports.
 */
#include "platform/directory/ldap_directory.h"

#include <gtest/gtest.h>

#include "contoso_directory.h"
#include "platform/directory/filter_escape.h"
#include "platform/directory/server_url.h"

namespace Talvex::Directory {
namespace {

using Fixture::kReaderDn;
using Fixture::kReaderPassword;

TEST(ParseServerUrl, AcceptsLdapSchemesInAnyCaseAndBareHosts) {
    // Each case gives the input text and the expected parts: the normalised url, only the scheme
    // and host in hostUrl, the DN after the slash, and whether the scheme is ldaps.
    struct Case {
        const char* text;
        const char* url;
        const char* hostUrl;
        const char* baseDn;
        bool secure;
    };
    const Case cases[] = {
        {"dc1.corp.example", "ldap://dc1.corp.example", "ldap://dc1.corp.example", "", false},
        {"dc1:3268", "ldap://dc1:3268", "ldap://dc1:3268", "", false},
        {"LDAP://dc1", "ldap://dc1", "ldap://dc1", "", false},
        {"  Ldap://dc1/  ", "ldap://dc1/", "ldap://dc1", "", false},
        {"LDAPS://dc1:636/dc=corp,dc=example", "ldaps://dc1:636/dc=corp,dc=example", "ldaps://dc1:636",
         "dc=corp,dc=example", true},
        {"ldap://[::1]:389", "ldap://[::1]:389", "ldap://[::1]:389", "", false},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseServerUrl(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->url, c.url) << c.text;
        EXPECT_EQ(parsed->hostUrl, c.hostUrl) << c.text;
        EXPECT_EQ(parsed->baseDn, c.baseDn) << c.text;
        EXPECT_EQ(parsed->secure, c.secure) << c.text;
    }
}

TEST(ParseServerUrl, RefusesOtherSchemesAndMissingHosts) {
    // Empty or blank text, non-LDAP schemes including ldapi, and URLs with nothing between the
    // scheme and the path are all refused, whatever the case of the scheme.
    for (const char* text : {"", "   ", "http://dc1", "ldapi:///var/run/slapd.sock", "ldap://", "LDAP:///o=Org"}) {
        EXPECT_FALSE(ParseServerUrl(text)) << text;
    }
}

TEST(EscapeFilterValue, EscapesEveryFilterMetacharacter) {
    // Each of *, (, ), backslash and NUL becomes a backslash and two lowercase hex digits, and
    // every other byte passes unchanged, including slashes, equals signs and UTF-8. The ")(mail=*"
    // case shows a value that would close the filter and open a new clause reduced to plain data.
    const std::pair<std::string, std::string> cases[] = {
        {"/o=Org/cn=plain", "/o=Org/cn=plain"},
        {"*", "\\2a"},
        {"a(b)c", "a\\28b\\29c"},
        {"back\\slash", "back\\5cslash"},
        {std::string("nul\0byte", 8), "nul\\00byte"},
        {")(mail=*", "\\29\\28mail=\\2a"},
        {"Jürgen", "Jürgen"},
    };
    for (const auto& [value, escaped] : cases) EXPECT_EQ(EscapeFilterValue(value), escaped) << value;
}

class LdapDirectoryTest : public ::testing::Test {
protected:
    // Every test gets its own server, so the counts read from its log cover that test alone; if
    // the server is not running, the ASSERT ends the test here.
    void SetUp() override {
        server_ = Fixture::StartContoso();
        ASSERT_TRUE(server_->Running());
    }

    // The returned pointer is null whenever result.status is not Ok, as the first fixture test
    // checks case by case.
    static std::unique_ptr<LdapDirectory> Connect(const std::string& url, const Credentials& credentials,
                                                  Result& result) {
        return LdapDirectory::Open(url, credentials, result);
    }

    std::unique_ptr<Fixture::SlapdServer> server_;
};

TEST_F(LdapDirectoryTest, BindsWithCredentialsOverTlsOnlyAndReportsWhyItCannot) {
    struct Case {
        std::string url;
        Credentials credentials;
        Status expected;
    };
    const Case cases[] = {
        {server_->Url(), {kReaderDn, kReaderPassword}, Status::Ok},        // StartTLS, then bind
        {server_->SecureUrl(), {kReaderDn, kReaderPassword}, Status::Ok},  // ldaps
        {server_->Url(), {}, Status::Ok},                                  // anonymous
        {server_->Url(), {kReaderDn, "wrong"}, Status::InvalidCredentials},
        {server_->Url(), {"cn=nobody,o=Contoso", "x"}, Status::InvalidCredentials},
        {server_->Url(), {kReaderDn, ""}, Status::InvalidCredentials},
        {server_->Url(), {"not a dn", "x"}, Status::InvalidCredentials},
    };
    for (const auto& c : cases) {
        Result result;
        const auto directory = Connect(c.url, c.credentials, result);
        EXPECT_EQ(result.status, c.expected) << c.url << " " << c.credentials.user << ": " << result.text;
        EXPECT_EQ(directory != nullptr, c.expected == Status::Ok) << c.url << " " << c.credentials.user;
        // Whatever the outcome, the error text must never repeat the password.
        EXPECT_EQ(result.text.find(kReaderPassword), std::string::npos);
    }
}

TEST_F(LdapDirectoryTest, TextThatNamesNoLdapServerIsAParameterError) {
    Result result;
    // An https URL is refused as a parameter error before any connection is made; CountConnections
    // leaves out the server's readiness probes, so the count must be zero.
    EXPECT_FALSE(Connect("https://127.0.0.1:" + std::to_string(server_->Port()), {}, result));
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.ldapCode, -9);  // LDAP_PARAM_ERROR
    EXPECT_EQ(server_->CountConnections(), 0);
}

TEST_F(LdapDirectoryTest, ServerThatIsDownIsReportedAsSuch) {
    const std::string url = server_->Url();
    // The URL keeps the old port, so the connect finds nothing listening there; both the anonymous
    // path and the credentialed path must report ServerDown, not a TLS or credential status.
    server_->Stop();
    Result result;
    EXPECT_FALSE(Connect(url, {}, result));
    EXPECT_EQ(result.status, Status::ServerDown) << result.text;
    EXPECT_FALSE(Connect(url, {kReaderDn, kReaderPassword}, result));
    EXPECT_EQ(result.status, Status::ServerDown) << result.text;
}

TEST_F(LdapDirectoryTest, PasswordIsNeverSentToAServerWithoutTls) {
    // This second server has no TLS settings, so StartTLS cannot succeed against it.
    const auto plain = Fixture::StartContoso(/*tls=*/false);
    ASSERT_TRUE(plain->Running());
    Result result;
    EXPECT_FALSE(Connect(plain->Url(), {kReaderDn, kReaderPassword}, result));
    EXPECT_EQ(result.status, Status::TlsUnavailable) << result.text;
    // No bind line for this DN may appear in the server log at all, which shows that the password
    // never left the client, not just that the bind failed.
    EXPECT_EQ(plain->CountBinds(kReaderDn), 0) << plain->Log();
    // Without credentials there is nothing to protect.
    EXPECT_TRUE(Connect(plain->Url(), {}, result)) << result.text;
}

TEST_F(LdapDirectoryTest, WithoutCredentialsAClientCertificateIdentifiesUs) {
    const std::string filter = "(cn=Hidden)";  // readable by authenticated users only
    std::string mail;
    Result result;
    // Over ldaps with no credentials, the certificate named by LDAPTLS_CERT is presented and the
    // bind uses SASL EXTERNAL, so the entry that is hidden from anonymous users is found.
    auto directory = Connect(server_->SecureUrl(), {}, result);
    ASSERT_TRUE(directory) << result.text;
    EXPECT_TRUE(directory->FindFirstValue(filter, "mail", mail).Ok());
    EXPECT_EQ(mail, "hidden@contoso.test");
    EXPECT_NE(server_->Log().find(std::string("BIND dn=\"") + Fixture::kClientCertificateDn + "\" mech=EXTERNAL"),
              std::string::npos);

    // No TLS, no certificate: the anonymous fallback sees less.
    directory = Connect(server_->Url(), {}, result);
    ASSERT_TRUE(directory) << result.text;
    EXPECT_EQ(directory->FindFirstValue(filter, "mail", mail).status, Status::NotFound);
}

TEST_F(LdapDirectoryTest, SearchesBelowTheNamingContextOrTheUrlsBase) {
    Result result;
    auto directory = Connect(server_->Url(), {}, result);
    ASSERT_TRUE(directory) << result.text;
    EXPECT_EQ(directory->SearchBase(), "o=Contoso");
    std::string mail;
    EXPECT_TRUE(directory->FindFirstValue("(cn=jdoe)", "mail", mail).Ok());
    EXPECT_EQ(mail, "jdoe@contoso.test");

    // A base DN in the URL replaces the reported one. jdoe is not found below ou=Users, so the
    // same search returns NotFound and also clears the earlier value in mail.
    directory = Connect(server_->Url() + "/ou=Users,o=Contoso", {}, result);
    ASSERT_TRUE(directory) << result.text;
    EXPECT_EQ(directory->SearchBase(), "ou=Users,o=Contoso");
    EXPECT_EQ(directory->FindFirstValue("(cn=jdoe)", "mail", mail).status, Status::NotFound);
    EXPECT_TRUE(mail.empty());
}

TEST_F(LdapDirectoryTest, SeveralMatchesGiveTheFirstAndNoValueIsNotFound) {
    Result result;
    const auto directory = Connect(server_->Url(), {}, result);
    ASSERT_TRUE(directory) << result.text;
    std::string mail;
    // Several entries match (mail=*); only one value comes back, and since the test does not fix
    // which entry that is, it checks only the domain.
    EXPECT_TRUE(directory->FindFirstValue("(mail=*)", "mail", mail).Ok());
    EXPECT_NE(mail.find("@contoso.test"), std::string::npos);
    EXPECT_EQ(directory->FindFirstValue("(cn=No Mail)", "mail", mail).status, Status::NotFound);
    // A filter that cannot be parsed is a search failure, kept distinct from NotFound.
    EXPECT_EQ(directory->FindFirstValue("(cn=", "mail", mail).status, Status::Failed);
}

}  // namespace
}  // namespace Talvex::Directory
