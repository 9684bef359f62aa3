// Authentication, GetInfo, the session header and the administrator queries.
#include "tests/sim/sim_fixture.h"

namespace SimTest {
namespace {

// Each test gets a simulator started with the base configuration; tests that need another
// configuration reset it and start again.
class AuthTest : public SimFixture {
protected:
    void SetUp() override { Start(); }
};

const char* kGetInfo = "<GetInfoRequest xmlns=\"urn:talvexAccount\"/>";
const char* kGetFolder = "<GetFolderRequest xmlns=\"urn:talvexMail\"/>";

// The account name is sent in upper case and still logs on, so names match without regard to case.
// The absolute path below also requires the token to sit directly in AuthResponse.
TEST_F(AuthTest, UserAuthAnswersTokenLifetimeAndSession) {
    Reply r =
        Post(Envelope("<AuthRequest xmlns=\"urn:talvexAccount\"><account by=\"name\">USER@example.com</account>"
                      "<password>secret</password></AuthRequest>"));
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.Text("/soap:Envelope/soap:Body/account:AuthResponse/account:authToken").empty()) << r.body;
    EXPECT_EQ(r.Text("//account:lifetime"), "172800000");
    EXPECT_FALSE(r.Text("//account:sessionId").empty());
}

// A wrong password, an unknown account and an empty password must all give the same fault code and
// no token, so the reply does not tell which part was wrong.
TEST_F(AuthTest, RefusedLogonsAreAuthFailed) {
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"user@example.com", "wrong"}, {"nobody@example.com", "secret"}, {"user@example.com", ""}};
    for (const Case& c : cases) {
        Reply r = Post(Envelope(std::string("<AuthRequest xmlns=\"urn:talvexAccount\"><account by=\"name\">") + c.user +
                                "</account><password>" + c.password + "</password></AuthRequest>"));
        EXPECT_EQ(r.status, 500) << c.user;
        EXPECT_EQ(r.FaultCode(), "account.AUTH_FAILED") << c.user;
        EXPECT_EQ(r.Count("//account:authToken"), 0);
    }
}

// The second argument of Post and the third of Login pick the administrator endpoint. An
// admin-namespace logon there works for the full and the domain administrator but fails for a
// plain user. On the user endpoint, the admin namespace is not known at all.
TEST_F(AuthTest, AdminAuthOnlyForAdministratorsAndOnlyOnAdminEndpoint) {
    Reply ok = Post(Envelope("<AuthRequest xmlns=\"urn:talvexAdmin\"><name>admin@example.com</name>"
                             "<password>adminpw</password></AuthRequest>"),
                    true);
    EXPECT_FALSE(ok.Text("//admin:authToken").empty()) << ok.body;
    EXPECT_FALSE(ok.Text("//admin:lifetime").empty());
    EXPECT_FALSE(ok.Text("//admin:sessionId").empty());
    EXPECT_FALSE(Login("dadmin@example.com", "dpw", true).empty());

    Reply user = Post(Envelope("<AuthRequest xmlns=\"urn:talvexAdmin\"><name>user@example.com</name>"
                               "<password>secret</password></AuthRequest>"),
                      true);
    EXPECT_EQ(user.FaultCode(), "account.AUTH_FAILED");
    Reply wrongEndpoint =
        Post(Envelope("<AuthRequest xmlns=\"urn:talvexAdmin\"><name>admin@example.com</name>"
                      "<password>adminpw</password></AuthRequest>"));
    EXPECT_EQ(wrongEndpoint.FaultCode(), "service.UNKNOWN_DOCUMENT");
}

// The four accounts are a user with no quota, an account on another domain with a quota of 1000
// and 400 used, a full administrator and a domain administrator. Only the last two log on through
// the administrator endpoint.
TEST_F(AuthTest, GetInfoReportsAccountVersionUsageAndRights) {
    struct Case {
        const char* user;
        const char* password;
        bool admin;
        const char* quota;
        const char* used;
        const char* isAdmin;
        const char* isDomainAdmin;
    } cases[] = {
        {"user@example.com", "secret", false, "0", "0", "FALSE", "FALSE"},
        {"far@other.org", "farpw", false, "1000", "400", "FALSE", "FALSE"},
        {"admin@example.com", "adminpw", true, "0", "0", "TRUE", "FALSE"},
        {"dadmin@example.com", "dpw", true, "0", "0", "FALSE", "TRUE"},
    };
    for (const Case& c : cases) {
        const std::string token = Login(c.user, c.password, c.admin);
        Reply r = Call(kGetInfo, token, "", c.admin);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Text("//account:name"), c.user);
        EXPECT_EQ(r.Text("//account:version"), "8.0.5_GA_5839");
        EXPECT_EQ(r.Text("//account:used"), c.used);
        EXPECT_EQ(r.Text("//account:attrs/account:attr[@name='talvexMailQuota']"), c.quota);
        EXPECT_EQ(r.Text("//account:attr[@name='talvexIsAdminAccount']"), c.isAdmin) << c.user;
        EXPECT_EQ(r.Text("//account:attr[@name='talvexIsDomainAdminAccount']"), c.isDomainAdmin) << c.user;
    }
}

// Each round drops the running simulator before starting one whose configured version is swapped.
// 13 is the length of 8.0.5_GA_5839; if the base configuration lacked it, find would give npos and
// replace would throw.
TEST_F(AuthTest, OlderServerVersionsAreReportedAsConfigured) {
    for (const char* version : {"7.2.0_GA", "4.5.11", "8.0.5_GA_5839"}) {
        sim.reset();
        std::string config = BaseConfig();
        config.replace(config.find("8.0.5_GA_5839"), 13, version);
        Start(config);
        const std::string token = Login("user@example.com", "secret");
        EXPECT_EQ(Call(kGetInfo, token).Text("//account:version"), version);
    }
}

// Both an empty token and one the server never issued count as missing authentication, not as a
// permission failure.
TEST_F(AuthTest, MissingOrUnknownTokenIsAuthRequired) {
    for (const std::string& token : {std::string(""), std::string("0_not-a-token")}) {
        Reply r = Call(kGetFolder, token);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.FaultCode(), "service.AUTH_REQUIRED") << token;
    }
}

// The third argument of Call names the account in the session header. A user may name only itself,
// the full administrator reaches accounts on both domains, and the domain administrator is refused
// for other.org. An unknown account is reported as missing rather than denied.
TEST_F(AuthTest, HeaderAccountSelectsMailboxWithinRights) {
    const std::string user = Login("user@example.com", "secret");
    const std::string admin = Login("admin@example.com", "adminpw", true);
    const std::string dadmin = Login("dadmin@example.com", "dpw", true);
    const std::string create =
        "<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder name=\"Imported\" l=\"1\"/></CreateFolderRequest>";

    Reply denied = Call(create, user, "other@example.com");
    EXPECT_EQ(denied.FaultCode(), "service.PERM_DENIED");
    // rfind with position 0 can only match at the start, so this checks that the fault text begins
    // with the phrase.
    EXPECT_EQ(denied.FaultText().rfind("permission denied: can not access account", 0), 0u) << denied.FaultText();
    EXPECT_EQ(Call(create, user, "user@example.com").status, 200);

    EXPECT_EQ(Call(create, admin, "other@example.com", true).status, 200);
    EXPECT_EQ(Call(create, admin, "far@other.org", true).status, 200);
    EXPECT_EQ(Call(create, dadmin, "far@other.org", true).FaultCode(), "service.PERM_DENIED");
    EXPECT_EQ(Call(create, admin, "ghost@example.com", true).FaultCode(), "account.NO_SUCH_ACCOUNT");
    // A user token is no administrator token.
    EXPECT_EQ(Call(kGetInfo, user, "", true).FaultCode(), "service.PERM_DENIED");

    // Counts folders called Imported in an account's stored mailbox. Each successful create above
    // added exactly one, and the administrator's own mailbox gets none because every administrator
    // create named another account.
    auto names = [&](const std::string& account) {
        std::vector<std::string> out;
        const nlohmann::json box = Mailbox(account);
        for (auto& f : box["folders"]) out.push_back(f["name"]);
        return std::count(out.begin(), out.end(), "Imported");
    };
    EXPECT_EQ(names("user@example.com"), 1);
    EXPECT_EQ(names("other@example.com"), 1);
    EXPECT_EQ(names("far@other.org"), 1);
    EXPECT_EQ(names("admin@example.com"), 0);
}

// Lookups as the full administrator. other.org exists but has no public host name, so that
// attribute is absent while the domain element is still returned; nowhere.net does not exist.
TEST_F(AuthTest, GetAccountAndGetDomain) {
    const std::string admin = Login("admin@example.com", "adminpw", true);
    Reply account = Call(
        "<GetAccountRequest xmlns=\"urn:talvexAdmin\"><account by=\"name\">user@example.com</account>"
        "</GetAccountRequest>",
        admin, "", true);
    // The * step matches whatever element wraps the response, so only the account element beneath
    // it is checked.
    EXPECT_EQ(account.Attr("/soap:Envelope/soap:Body/*/admin:account", "name"), "user@example.com") << account.body;
    EXPECT_FALSE(account.Attr("/soap:Envelope/soap:Body/*/admin:account", "id").empty());
    EXPECT_EQ(account.Text("/soap:Envelope/soap:Body/*/admin:account/admin:a[@n='talvexIsAdminAccount']"), "FALSE");

    Reply missing = Call(
        "<GetAccountRequest xmlns=\"urn:talvexAdmin\"><account by=\"name\">ghost@example.com</account>"
        "</GetAccountRequest>",
        admin, "", true);
    EXPECT_EQ(missing.FaultCode(), "account.NO_SUCH_ACCOUNT");

    Reply domain =
        Call("<GetDomainRequest xmlns=\"urn:talvexAdmin\"><domain by=\"name\">example.com</domain></GetDomainRequest>",
             admin, "", true);
    EXPECT_EQ(domain.Text("/soap:Envelope/soap:Body/*/admin:domain/admin:a[@n='talvexPublicServiceHostname']"),
              "mail.example.com");
    Reply bare =
        Call("<GetDomainRequest xmlns=\"urn:talvexAdmin\"><domain by=\"name\">other.org</domain></GetDomainRequest>",
             admin, "", true);
    EXPECT_EQ(bare.Count("//admin:a[@n='talvexPublicServiceHostname']"), 0);
    EXPECT_EQ(bare.Attr("//admin:domain", "name"), "other.org");
    Reply noDomain =
        Call("<GetDomainRequest xmlns=\"urn:talvexAdmin\"><domain by=\"name\">nowhere.net</domain></GetDomainRequest>",
             admin, "", true);
    EXPECT_EQ(noDomain.FaultCode(), "account.NO_SUCH_DOMAIN");

    // The domain administrator may not read an account on other.org, just as it may not act for
    // one.
    const std::string dadmin = Login("dadmin@example.com", "dpw", true);
    EXPECT_EQ(Call("<GetAccountRequest xmlns=\"urn:talvexAdmin\"><account "
                   "by=\"name\">far@other.org</account></GetAccountRequest>",
                   dadmin, "", true)
                  .FaultCode(),
              "service.PERM_DENIED");
    // The administrator requests exist only on the administrator endpoint.
    EXPECT_EQ(
        Call("<GetDomainRequest xmlns=\"urn:talvexAdmin\"><domain by=\"name\">example.com</domain></GetDomainRequest>",
             admin)
            .FaultCode(),
        "service.UNKNOWN_DOCUMENT");
}

// Each case fails as a whole request with HTTP 500. The first two are unknown documents: a request
// name that is not served, and a known name in a foreign namespace. The next four are parse
// errors, including a document type declaration with an external entity. A well-formed envelope
// with an empty Body is an invalid request instead.
TEST_F(AuthTest, UnknownRequestsAndBrokenBodies) {
    const std::string token = Login("user@example.com", "secret");
    struct Case {
        std::string document;
        const char* code;
    } cases[] = {
        {Envelope("<GetContactsRequest xmlns=\"urn:talvexMail\"/>", token), "service.UNKNOWN_DOCUMENT"},
        {Envelope("<GetFolderRequest xmlns=\"urn:somethingElse\"/>", token), "service.UNKNOWN_DOCUMENT"},
        {"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><GetFolderRequest",
         "service.PARSE_ERROR"},
        {"not xml at all", "service.PARSE_ERROR"},
        {"<Envelope xmlns=\"urn:wrong\"><Body/></Envelope>", "service.PARSE_ERROR"},
        {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap:Body><x>&e;</x></soap:Body></soap:Envelope>",
         "service.PARSE_ERROR"},
        {"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body/></soap:Envelope>",
         "service.INVALID_REQUEST"},
    };
    for (const Case& c : cases) {
        Reply r = Post(c.document);
        EXPECT_EQ(r.status, 500) << c.document;
        EXPECT_EQ(r.FaultCode(), c.code) << c.document;
    }
}

}  // namespace
}  // namespace SimTest
