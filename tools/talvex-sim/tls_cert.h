#pragma once
// A throw-away certificate made at start, for tests of the paths that meet
// a certificate nobody trusts.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace Talvex::Sim {

class SelfSignedCertificate {
public:
    // EC P-256 key; subject CN=localhost with the names localhost and 127.0.0.1.
    SelfSignedCertificate();
    ~SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    X509* Certificate() const { return cert_; }
    EVP_PKEY* Key() const { return key_; }
    std::string Pem() const;

private:
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
};

}  // namespace Talvex::Sim
