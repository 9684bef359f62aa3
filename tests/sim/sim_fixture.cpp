/*
 * Shared helpers for the simulator tests: they build the JSON config, SOAP envelopes and multipart
 * upload bodies, and parse XML answers so tests can query them by XPath. SimFixture runs a
 * simulator server inside the test process; Start must come before any call that talks to it,
 * since Client, Post, Call, Login, Upload and Mailbox all use the server it creates. Post sends a
 * prepared envelope and wraps the answer in a Reply, and Call, Login and Upload are built on it or
 * on the raw upload request.
 */
#include "tests/sim/sim_fixture.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace SimTest {

const char* const kClientBoundary = "--B-00=_0K1a3b$%Zz0Qq0Ww0Ee0";

std::string BaseConfig() { return ConfigWith(""); }

// extra is placed after the accounts array with a leading comma, so it must be one or more
// complete JSON members; for example, "faults": {} gives a document ending in "faults": {}}.
std::string ConfigWith(const std::string& extra) {
    return std::string(R"({
    "version": "8.0.5_GA_5839",
    "domains": [{"name": "example.com", "publicServiceHostname": "mail.example.com"}, {"name": "other.org"}],
    "accounts": [
      {"name": "user@example.com", "password": "secret", "admin": false, "domainAdmin": false, "quota": 0, "used": 0},
      {"name": "other@example.com", "password": "secret2"},
      {"name": "admin@example.com", "password": "adminpw", "admin": true},
      {"name": "dadmin@example.com", "password": "dpw", "domainAdmin": true},
      {"name": "far@other.org", "password": "farpw", "quota": 1000, "used": 400}
    ])") + (extra.empty() ? "" : ",\n" + extra) +
           "}";
}

Reply::Reply(int s, std::string b) : status(s), body(std::move(b)) {
    // An empty body leaves no document, so Text, Attr and Count then return an empty string or 0.
    // Network access and parser messages are turned off.
    doc_ = body.empty() ? nullptr
                        : xmlReadMemory(body.data(), static_cast<int>(body.size()), "reply.xml", "UTF-8",
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

Reply::~Reply() {
    if (doc_) xmlFreeDoc(doc_);
}

Reply::Reply(Reply&& other) noexcept : status(other.status), body(std::move(other.body)), doc_(other.doc_) {
    // The moved-from reply gives up its document, so only one destructor frees it.
    other.doc_ = nullptr;
}

namespace {

// Returns null when there is no document; otherwise it returns a result that the caller must free.
xmlXPathObject* Eval(xmlDoc* doc, const std::string& xpath) {
    if (!doc) return nullptr;
    xmlXPathContext* ctx = xmlXPathNewContext(doc);
    // These prefixes are the only ones a test's XPath can use; each one maps to the namespace the
    // replies are expected to use.
    const char* prefixes[][2] = {{"soap", "http://www.w3.org/2003/05/soap-envelope"},
                                 {"l", "urn:talvex"},
                                 {"account", "urn:talvexAccount"},
                                 {"mail", "urn:talvexMail"},
                                 {"admin", "urn:talvexAdmin"}};
    for (auto& p : prefixes)
        xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>(p[0]), reinterpret_cast<const xmlChar*>(p[1]));
    xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx);
    xmlXPathFreeContext(ctx);
    return result;
}

// The first matched node, or null when the expression matched nothing or did not produce a node
// set.
xmlNode* First(xmlXPathObject* r) {
    return r && r->nodesetval && r->nodesetval->nodeNr > 0 ? r->nodesetval->nodeTab[0] : nullptr;
}

// Copies a string libxml allocated and frees it, turning null into an empty string.
std::string Take(xmlChar* value) {
    if (!value) return "";
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

}  // namespace

std::string Reply::Text(const std::string& xpath) const {
    xmlXPathObject* r = Eval(doc_, xpath);
    xmlNode* node = First(r);
    // The node's content includes the text of all its descendants, not just its own text.
    std::string out = node ? Take(xmlNodeGetContent(node)) : "";
    xmlXPathFreeObject(r);
    return out;
}

std::string Reply::Attr(const std::string& xpath, const std::string& name) const {
    xmlXPathObject* r = Eval(doc_, xpath);
    xmlNode* node = First(r);
    // An empty string when the node or the attribute is missing.
    std::string out = node ? Take(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()))) : "";
    xmlXPathFreeObject(r);
    return out;
}

int Reply::Count(const std::string& xpath) const {
    xmlXPathObject* r = Eval(doc_, xpath);
    const int n = r && r->nodesetval ? r->nodesetval->nodeNr : 0;
    xmlXPathFreeObject(r);
    return n;
}

std::string Envelope(const std::string& body, const std::string& token, const std::string& account) {
    std::string context = "<context xmlns=\"urn:talvex\"><nonotify /><noqualify /><nosession />";
    // A token adds both a session id of 1 and the token itself; token and account are inserted as
    // given, so they must already be valid XML text.
    if (!token.empty()) context += "<sessionId>1</sessionId><authToken>" + token + "</authToken>";
    if (!account.empty()) context += "<account by=\"name\">" + account + "</account>";
    context += "</context>";
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>" + context +
           "</soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// Builds a requestId field followed by one file part and the close delimiter. A custom partHeader
// replaces all headers of the file part and must end with the blank line.
std::string MultipartBody(const std::string& boundary, const std::string& content, const std::string& partHeader) {
    const std::string header =
        partHeader.empty() ? "Content-Disposition: form-data; name=\"qxlib32\"; filename=\"qxlib32.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                           : partHeader;
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"requestId\"\r\n\r\nqxrpc32-client-id\r\n--" +
           boundary + "\r\n" + header + content + "\r\n--" + boundary + "--\r\n";
}

void SimFixture::TearDown() {
    if (sim) sim->Stop();
}

void SimFixture::Start(const std::string& configJson) {
    sim = std::make_unique<Talvex::Sim::SimServer>(Talvex::Sim::ParseConfigText(configJson));
    sim->Start();
}

httplib::Client SimFixture::Client() const {
    httplib::Client client(sim->BaseUrl());
    client.set_read_timeout(20, 0);
    // Certificate checks are turned off for TLS, so a server with an unchecked certificate can
    // still be reached.
    if (sim->Tls()) client.enable_server_certificate_verification(false);
    return client;
}

Reply SimFixture::Post(const std::string& document, bool admin) const {
    auto client = Client();
    auto res =
        client.Post(admin ? "/service/admin/soap/" : "/service/soap/", document, "application/soap+xml; charset=utf-8");
    if (!res) {
        // A missing answer is recorded as a test failure and returned as status 0 with no body, so
        // callers keep running and their own checks fail.
        ADD_FAILURE() << "no HTTP answer: " << httplib::to_string(res.error());
        return Reply(0, "");
    }
    return Reply(res->status, res->body);
}

Reply SimFixture::Call(const std::string& body, const std::string& token, const std::string& account,
                       bool admin) const {
    return Post(Envelope(body, token, account), admin);
}

std::string SimFixture::Login(const std::string& user, const std::string& password, bool admin) const {
    // Admin login sends the name as a plain element in the admin namespace; account login names
    // the account by name in the account namespace. The token is read with the matching prefix.
    const std::string body = admin ? "<AuthRequest xmlns=\"urn:talvexAdmin\"><name>" + user + "</name><password>" +
                                         password + "</password></AuthRequest>"
                                   : "<AuthRequest xmlns=\"urn:talvexAccount\"><account by=\"name\">" + user +
                                         "</account><password>" + password + "</password></AuthRequest>";
    Reply r = Post(Envelope(body), admin);
    const std::string token = r.Text(admin ? "//admin:authToken" : "//account:authToken");
    EXPECT_FALSE(token.empty()) << r.body;
    return token;
}

httplib::Result SimFixture::UploadRaw(const std::string& token, const std::string& content, bool adminCookie) const {
    auto client = Client();
    httplib::Headers headers = {
        {"Cookie", std::string(adminCookie ? "TX_ADMIN_AUTH_TOKEN=" : "TX_AUTH_TOKEN=") + token}};
    return client.Post("/service/upload?fmt=raw", headers, MultipartBody(kClientBoundary, content),
                       std::string("multipart/form-data; boundary=") + kClientBoundary);
}

std::string SimFixture::Upload(const std::string& token, const std::string& content) const {
    auto res = UploadRaw(token, content);
    if (!res || res->status != 200) {
        ADD_FAILURE() << "upload failed: " << (res ? res->body : httplib::to_string(res.error()));
        return "";
    }
    const std::string prefix = "200,'null','";
    EXPECT_EQ(res->body.rfind(prefix, 0), 0u) << res->body;
    // Strips the 12-byte prefix and the closing quote, so an answer of 200,'null','abc' gives abc.
    return res->body.substr(prefix.size(), res->body.size() - prefix.size() - 1);
}

// Reads the account's entry from the server's current state.
nlohmann::json SimFixture::Mailbox(const std::string& account) const { return sim->State()["accounts"][account]; }

}  // namespace SimTest
