/*
 * Runs a throwaway OpenLDAP slapd for directory tests and counts what clients did by reading its
 * debug log. TestCertificateDir creates one server certificate and one client certificate per
 * process with openssl, then points libldap at them through LDAPTLS_* variables; a global test
 * environment calls it before any test runs. Each SlapdServer writes a config, a schema and LDIF
 * data into its own temporary directory, loads the data with slapadd and spawns slapd on free
 * ports. Readiness is checked with one connection per port, and CountConnections subtracts those
 * probe connections.
 */
#include "slapd_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace Talvex::Fixture {

// Every server's config includes this schema, so fixture entries may carry legacyExchangeDN and
// distinguishedName through the auxiliary class.
const char kExchangeSchema[] = R"(attributetype ( 1.2.840.113556.1.4.655 NAME 'legacyExchangeDN'
	EQUALITY caseIgnoreMatch
	SUBSTR caseIgnoreSubstringsMatch
	SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
objectclass ( 1.3.6.1.4.1.4203.666.11.99.1 NAME 'exchangeRecipient' AUXILIARY
	MAY ( legacyExchangeDN $ distinguishedName ) )
)";

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Counts log lines that contain marker exactly and text ignoring case; an empty text matches every
// line that has the marker.
int CountLines(const std::string& log, std::string_view marker, std::string_view text) {
    const std::string needle = Lower(text);
    std::istringstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(marker) != std::string::npos && Lower(line).find(needle) != std::string::npos) ++count;
    }
    return count;
}

// gtest runs this during global setup, before the first test.
class CertificateEnvironment : public ::testing::Environment {
public:
    void SetUp() override { TestCertificateDir(); }
};

// Registered at load time so the certificate and LDAPTLS_CACERT exist before
// the first test touches libldap, which reads its settings only once.
[[maybe_unused]] ::testing::Environment* const certificateEnvironment =
    ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

}  // namespace

const std::string& TestCertificateDir() {
    // Both are function-local statics, so the lambda runs once per process and the directory lasts
    // until exit, whichever caller comes first.
    static TempDir dir;
    static const bool created = [] {
        const std::string& d = dir.Path();
        const auto makeCertificate = [&](const std::string& name, std::vector<std::string> extra) {
            std::vector<std::string> argv = {"/usr/bin/openssl",
                                             "req",
                                             "-x509",
                                             "-newkey",
                                             "ec",
                                             "-pkeyopt",
                                             "ec_paramgen_curve:P-256",
                                             "-nodes",
                                             "-days",
                                             "2",
                                             "-keyout",
                                             d + "/" + name + "-key.pem",
                                             "-out",
                                             d + "/" + name + ".pem"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return Run(argv, d + "/openssl.log");
        };
        // The client certificate is made only if the server certificate succeeded. Its subject
        // becomes the identity the server sees on SASL EXTERNAL binds.
        const bool ok =
            makeCertificate("server", {"-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) &&
            makeCertificate("client", {"-subj", std::string("/O=Contoso/CN=reader")});
        // The server certificate is self-signed, so trusting it as the CA lets libldap verify the
        // test server through its IP SAN of 127.0.0.1.
        setenv("LDAPTLS_CACERT", (d + "/server.pem").c_str(), 1);
        // Presented on every TLS connection; only SASL EXTERNAL makes use of it.
        setenv("LDAPTLS_CERT", (d + "/client.pem").c_str(), 1);
        setenv("LDAPTLS_KEY", (d + "/client-key.pem").c_str(), 1);
        return ok;
    }();
    // Checked on every call, so each caller reports a failed creation together with openssl's log.
    EXPECT_TRUE(created) << ReadFile(dir.Path() + "/openssl.log");
    return dir.Path();
}

SlapdServer::SlapdServer(Options options) : options_(std::move(options)) {
    // A free port may be taken between the probe and slapd's bind; try again then.
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
        port_ = FreeTcpPort();
        securePort_ = options_.tls ? FreeTcpPort() : 0;
        // Stop after a failed start resets pid_ to -1, so Running is false and the loop tries
        // fresh ports, three attempts at most.
        if (!StartOnce()) Stop();
    }
    EXPECT_TRUE(Running()) << Log();
}

// Unlike the constructor it keeps the ports and does not retry. StartOnce deletes the database and
// loads options_.ldif again, so anything tests wrote is gone.
bool SlapdServer::Restart() {
    Stop();
    if (!StartOnce()) Stop();
    return Running();
}

SlapdServer::~SlapdServer() { Stop(); }

bool SlapdServer::StartOnce() {
    const Options& options = options_;
    const std::string& d = dir_.Path();
    const std::string& certs = TestCertificateDir();
    // Clearing the database and the log means slapadd loads into an empty store and log counts
    // begin with this start.
    std::filesystem::remove_all(d + "/db");
    std::filesystem::remove(d + "/slapd.log");
    std::filesystem::create_directories(d + "/db");
    WriteFile(d + "/exchange.schema", kExchangeSchema);
    std::string conf =
        "include /etc/ldap/schema/core.schema\n"
        "include /etc/ldap/schema/cosine.schema\n"
        "include /etc/ldap/schema/inetorgperson.schema\n"
        "include " +
        d +
        "/exchange.schema\n"
        "pidfile " +
        d + "/slapd.pid\n";
    // TLSVerifyClient allow asks for a client certificate but still accepts connections without
    // one; the self-signed client certificate acts as its own CA.
    if (options.tls) {
        conf += "TLSCertificateFile " + certs + "/server.pem\nTLSCertificateKeyFile " + certs + "/server-key.pem\n" +
                "TLSCACertificateFile " + certs + "/client.pem\nTLSVerifyClient allow\n";
    }
    // slapd applies the first matching rule. Passwords can be used only to bind, entries under
    // ou=Restricted are readable only by bound users, and everything else is readable by anyone.
    conf += "database ldif\ndirectory " + d + "/db\n" + "suffix \"" + options.suffix + "\"\n" +
            "access to attrs=userPassword by anonymous auth by * none\n"
            "access to dn.subtree=\"ou=Restricted," +
            options.suffix +
            "\" by users read by * none\n"
            "access to * by * read\n";
    WriteFile(d + "/slapd.conf", conf);
    WriteFile(d + "/data.ldif", options.ldif);
    // slapadd fills the database offline before slapd starts, writing its messages into the same
    // log file.
    if (!Run({"/usr/sbin/slapadd", "-f", d + "/slapd.conf", "-l", d + "/data.ldif"}, d + "/slapd.log")) return false;

    std::string listeners = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
    if (options.tls) listeners += " ldaps://127.0.0.1:" + std::to_string(securePort_) + "/";
    // -d 256: connection and operation statistics on stderr, in the foreground.
    pid_ = Spawn({"/usr/sbin/slapd", "-d", "256", "-h", listeners, "-f", d + "/slapd.conf"}, d + "/slapd.log");
    // No running slapd here; returning false lets the constructor call Stop and try other ports.
    if (pid_ <= 0) return false;
    // Readiness is probed with one connection per port; once slapd has logged
    // them closed, they are left out of what the tests count.
    const int probes = options.tls ? 2 : 1;
    if (!WaitForTcpPort(port_, 5000) || (options.tls && !WaitForTcpPort(securePort_, 5000))) return false;
    // Polls in 10 ms steps for up to about five seconds until slapd has logged a close for each
    // probe, so the probe connections are in the log before they are counted.
    for (int waited = 0; CountLines(Log(), " closed", "") < probes; waited += 10) {
        if (waited > 5000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Every ACCEPT logged so far comes from a probe.
    probeConnections_ = CountLines(Log(), " ACCEPT from ", "");
    return true;
}

void SlapdServer::Stop() {
    Fixture::Stop(pid_);
    pid_ = -1;
}

std::string SlapdServer::Log() const { return ReadFile(dir_.Path() + "/slapd.log"); }

int SlapdServer::CountSearches(std::string_view text) const { return CountLines(Log(), " SRCH base=", text); }

// For example, two client connections after the single probe of a plain server mean three ACCEPT
// lines, so this returns 2.
int SlapdServer::CountConnections() const { return CountLines(Log(), " ACCEPT from ", "") - probeConnections_; }

// The needle ends with the closing quote and method=, so a match ends where the DN ends. SASL
// binds log mech= instead, so they are not counted.
int SlapdServer::CountBinds(std::string_view bindDn) const {
    return CountLines(Log(), " BIND dn=\"", std::string(bindDn) + "\" method=");
}

}  // namespace Talvex::Fixture
