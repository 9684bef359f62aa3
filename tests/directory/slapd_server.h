// A real OpenLDAP slapd for one test: its own configuration, schema and data
// in a temporary directory, listening on 127.0.0.1 only, logging every
// connection and operation to a file the test can read.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "child_process.h"

namespace Talvex::Fixture {

// legacyExchangeDN as Active Directory defines it, and an auxiliary class that
// lets entries carry it and distinguishedName the way AD entries do.
extern const char kExchangeSchema[];

// The identity a TLS client certificate gives over SASL EXTERNAL.
inline constexpr char kClientCertificateDn[] = "cn=reader,o=contoso";

class SlapdServer {
public:
    struct Options {
        std::string suffix = "o=Contoso";
        std::string ldif;  // entries loaded before start
        bool tls = true;   // StartTLS on the ldap:// port, and an ldaps:// port
    };

    explicit SlapdServer(Options options);
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    int SecurePort() const { return securePort_; }
    std::string Url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
    std::string SecureUrl() const { return "ldaps://127.0.0.1:" + std::to_string(securePort_); }
    void Stop();
    // Starts again on the same ports with the data as loaded at first.
    bool Restart();

    std::string Log() const;
    // Searches whose logged filter contains `text` (compared ignoring case, as
    // slapd logs normalised values).
    int CountSearches(std::string_view text) const;
    // Connections since the server started, its own readiness probes left out.
    int CountConnections() const;
    int CountBinds(std::string_view bindDn) const;

private:
    bool StartOnce();

    Options options_;
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int securePort_ = 0;
    int probeConnections_ = 0;
};

// The certificate every test slapd presents (CN and IP SAN 127.0.0.1) and the
// client certificate of kClientCertificateDn, created once per process;
// libldap is told to trust the one and present the other through LDAPTLS_*
// before any connection is made.
const std::string& TestCertificateDir();

}  // namespace Talvex::Fixture
