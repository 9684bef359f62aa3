/*
 * Tests the SOAP side of the RPC layer: how requests fill and order their context header, how
 * request builders serialize their envelope and attributes, how Response resolves prefixes and
 * raises faults, and how ParseId and ParseLeadingInt64 read numbers. The second half checks that
 * RpcConnection takes its connect and read timeouts from a registry-style settings file found
 * through TALVEX_REGISTRY. ScopedSettings gives each timeout test its own temporary file, and the
 * Endpoint's own read timeout wins over the file.
 */
#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "platform/xml/node.h"
#include "rpc/namespaces.h"
#include "rpc/request.h"
#include "rpc/response.h"
#include "rpc/rpc_connection.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace Talvex::Rpc {
namespace {

// The local names of the context header's children, in document order. value() throws
// std::bad_optional_access if the query yields nothing.
std::vector<std::string> ContextChildren(const Request& r) {
    std::vector<std::string> names;
    auto nodes = r.Query().Select("/soap:Envelope/soap:Header/l:context/*");
    for (xmlNodePtr n : nodes.value()) names.emplace_back(reinterpret_cast<const char*>(n->name));
    return names;
}

TEST(Request, HeaderValuesAreReplacedNotRepeatedAndKeepTheirOrder) {
    GetInfoRequest r;
    // Each setter runs twice, so the second round must overwrite the first rather than add
    // elements.
    for (int round = 0; round < 2; ++round) {
        r.SetSessionId("s" + std::to_string(round));
        r.SetAuthToken("t" + std::to_string(round));
        r.SetTargetAccount("a" + std::to_string(round) + "@example.com");
    }
    // The three fixed flags come first, followed by the values in the order they were first set.
    EXPECT_EQ(ContextChildren(r),
              (std::vector<std::string>{"nonotify", "noqualify", "nosession", "sessionId", "authToken", "account"}));
    const Xml::XPath q = r.Query();
    EXPECT_EQ(q.Text("//l:context/l:sessionId"), "s1");
    EXPECT_EQ(q.Text("//l:context/l:authToken"), "t1");
    EXPECT_EQ(q.Attribute("//l:context/l:account", "by"), "name");
    EXPECT_EQ(q.Text("//l:context/l:account"), "a1@example.com");
}

TEST(Request, EmptyHeaderValuesAreWrittenAsEmptyElements) {
    GetInfoRequest r;
    // An empty value still produces its element, written as an empty tag, and is not omitted.
    r.SetSessionId("");
    r.SetAuthToken("");
    EXPECT_EQ(r.Query().Text("//l:context/l:sessionId"), "");
    EXPECT_NE(r.Serialize().find("<authToken/>"), std::string::npos) << r.Serialize();
}

TEST(Request, MissingContextIsCreatedInTheHeader) {
    GetInfoRequest r;
    // Removing the context makes the next setter create it again under soap:Header.
    Xml::RemoveNode(r.Query().First("//l:context"));
    r.SetAuthToken("tok");
    EXPECT_EQ(r.Query().Text("/soap:Envelope/soap:Header/l:context/l:authToken"), "tok");
}

TEST(Request, SerializesTheFixedEnvelopeAndNamespacedBody) {
    // In element text, <, & and > are escaped while the double quote stays literal, as the
    // expected string shows.
    AuthRequest r("user@example.com", "p<&>\"w");
    const std::string xml = r.Serialize();
    EXPECT_EQ(xml,
              "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
              "<context xmlns=\"urn:talvex\"><nonotify/><noqualify/><nosession/></context></soap:Header>"
              "<soap:Body><AuthRequest xmlns=\"urn:talvexAccount\"><account by=\"name\">user@example.com</account>"
              "<password>p&lt;&amp;&gt;\"w</password></AuthRequest></soap:Body></soap:Envelope>");
    // What a server parses: the children sit in the request's namespace.
    Response parsed(xml, false);
    // Parsing it back through the `account` prefix shows the unprefixed children inherited the
    // request's namespace, and the password text is unescaped again.
    EXPECT_EQ(parsed.Text("//account:AuthRequest/account:password"), "p<&>\"w");
}

TEST(Request, BuildersWriteTheirAttributesInOrder) {
    // The temporary from make_unique lives until the end of the full expression, so the colour
    // pointer is still valid during Serialize. With a colour, f="#" is written before `l`.
    EXPECT_NE(CreateFolderRequest("Cal", "appointment", std::make_unique<std::string>("3").get(), 1)
                  .Serialize()
                  .find("<folder name=\"Cal\" view=\"appointment\" color=\"3\" f=\"#\" l=\"1\"/>"),
              std::string::npos);
    // Null view and colour pointers leave their attributes out.
    EXPECT_NE(CreateFolderRequest("Mail", nullptr, nullptr, 12).Serialize().find("<folder name=\"Mail\" l=\"12\"/>"),
              std::string::npos);
    EXPECT_NE(CreateTagRequest("Red", 4).Serialize().find("<tag name=\"Red\" color=\"4\"/>"), std::string::npos);
    // Empty flags and tags are omitted, but a date of 0 is still written.
    EXPECT_NE(AddMessageRequest("up:1", 2, 0, "", "").Serialize().find("<m aid=\"up:1\" l=\"2\" d=\"0\"/>"),
              std::string::npos);
    // A negative date is written as given.
    EXPECT_NE(AddMessageRequest("up:1", 5, -1000, "us", "64,65")
                  .Serialize()
                  .find("<m aid=\"up:1\" l=\"5\" d=\"-1000\" f=\"us\" t=\"64,65\"/>"),
              std::string::npos);
    // The administrator's logon sends `name` instead of `account`, in the admin namespace.
    EXPECT_NE(
        AdminAuthRequest("admin", "pw")
            .Serialize()
            .find("<AuthRequest xmlns=\"urn:talvexAdmin\"><name>admin</name><password>pw</password></AuthRequest>"),
        std::string::npos);
    EXPECT_NE(GetDomainRequest("example.com")
                  .Serialize()
                  .find("<GetDomainRequest xmlns=\"urn:talvexAdmin\"><domain by=\"name\">example.com</domain>"),
              std::string::npos);
}

TEST(Response, AdminPrefixOnlyEvaluatesWithTheAdministratorNamespaces) {
    const std::string answer =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<AuthResponse xmlns=\"urn:talvexAdmin\"><authToken>T</authToken></AuthResponse></soap:Body></soap:Envelope>";
    // The admin prefix is bound only when the Response is built with the administrator flag, so
    // without it the query has no value.
    EXPECT_FALSE(Response(answer, false).Select("//admin:authToken").has_value());
    EXPECT_EQ(Response(answer, true).Text("//admin:authToken"), "T");
}

TEST(Response, FaultInsideTheBodyIsRaised) {
    const std::string fault =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
        "<soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code>"
        "<soap:Reason><soap:Text>no such account: x</soap:Text></soap:Reason>"
        "<soap:Detail><Error xmlns=\"urn:talvex\"><Code>account.NO_SUCH_ACCOUNT</Code></Error></soap:Detail>"
        "</soap:Fault></soap:Body></soap:Envelope>";
    EXPECT_THROW(Response(fault, true).ThrowIfFault(), TalvexAccountException::NoSuchAccount);
    // An HTML page is not a SOAP fault, so ThrowIfFault throws nothing for it.
    EXPECT_NO_THROW(Response("<html><body>500 Internal Server Error</body></html>", false).ThrowIfFault());
    // An unfinished document leaves the Response empty.
    EXPECT_TRUE(Response("<soap:Envelope", false).Empty());
}

TEST(ParseNumbers, StrictIdsAndLenientQuantities) {
    // ParseId takes the whole string as a signed 64-bit number. Empty input, a leading space,
    // trailing characters and values beyond INT64_MAX all give nullopt.
    EXPECT_EQ(ParseId(std::string("-42")), -42);
    EXPECT_EQ(ParseId(std::string("9223372036854775807")), INT64_MAX);
    for (const char* bad : {"", "12x", " 1", "99999999999999999999", "abc"})
        EXPECT_EQ(ParseId(std::string(bad)), std::nullopt) << bad;
    EXPECT_EQ(ParseId(std::nullopt), std::nullopt);
    // ParseLeadingInt64 skips leading spaces, reads the leading digits, ignores the rest, and
    // gives 0 when there are no digits.
    EXPECT_EQ(ParseLeadingInt64(" 1000 bytes"), 1000);
    EXPECT_EQ(ParseLeadingInt64("x"), 0);
}

}  // namespace
}  // namespace Talvex::Rpc

namespace Talvex::Rpc {
namespace {

// A settings file of its own for the test, holding one value of the Talvex key.
class ScopedSettings {
public:
    ScopedSettings() {
        // mkstemp rewrites the XXXXXX in path_ in place, which is why path_ is a writable array.
        // The descriptor is closed at once because only the name is needed.
        const int fd = mkstemp(path_);
        if (fd >= 0) close(fd);
        setenv("TALVEX_REGISTRY", path_, 1);
    }
    // The variable is unset before the file is removed, so no later connection reads a deleted
    // file.
    ~ScopedSettings() {
        unsetenv("TALVEX_REGISTRY");
        std::remove(path_);
    }
    // Every call truncates the file, so it holds only the last value written.
    void SetDword(const std::string& name, const std::string& hex) {
        std::ofstream reg(path_);
        reg << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Talvex]\n\"" << name
            << "\"=dword:" << hex << "\n";
    }

private:
    // 24 characters plus the terminator fit in 32 bytes.
    char path_[32] = "/tmp/rpc-registry-XXXXXX";
};

// Each call builds a new RpcConnection, so the settings file is read again every time.
long ConnectTimeout(ImportParams& params) {
    return RpcConnection(Endpoint{"127.0.0.1", 9}, params).Http().Options().timeoutMs;
}
long ReadTimeout(ImportParams& params) {
    return RpcConnection(Endpoint{"127.0.0.1", 9}, params).Http().Options().readTimeoutMs;
}

TEST(RpcConnection, TimeoutComesFromTheWConnectTimeoutSetting) {
    ScopedSettings settings;
    ImportParams params;
    // With no value in the file, the connect timeout is 900000 ms.
    EXPECT_EQ(ConnectTimeout(params), 900000);
    settings.SetDword("WConnectTimeout", "00000002");
    // The value is in minutes: 2 × 60000 = 120000 ms.
    EXPECT_EQ(ConnectTimeout(params), 120000);
}

// How long a request may wait for the server's next byte: two minutes unless
// "ReadTimeoutSeconds" says otherwise; never unlimited.
TEST(RpcConnection, ReadTimeoutComesFromTheReadTimeoutSecondsSetting) {
    ScopedSettings settings;
    ImportParams params;
    EXPECT_EQ(ReadTimeout(params), 120000);
    const struct {
        const char* value;
        long ms;
    } cases[] = {{"0000001e", 30000}, {"00000000", 1000}, {"ffffffff", 2147483647}};
    for (const auto& c : cases) {
        settings.SetDword("ReadTimeoutSeconds", c.value);
        EXPECT_EQ(ReadTimeout(params), c.ms) << c.value;
    }
    Endpoint given{"127.0.0.1", 9};
    given.readTimeoutMs = 5000;
    // The file still holds ffffffff here, yet the Endpoint's 5000 ms is used instead.
    EXPECT_EQ(RpcConnection(given, params).Http().Options().readTimeoutMs, 5000);
}

}  // namespace
}  // namespace Talvex::Rpc
