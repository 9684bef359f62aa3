/*
 * Creates a fresh P-256 key and a certificate signed with that same key, whose subject is also its
 * issuer, and owns both OpenSSL objects until destruction; Pem renders the certificate as PEM
 * text.
 */
#include "tools/talvex-sim/tls_cert.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace Talvex::Sim {

SelfSignedCertificate::SelfSignedCertificate() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert_ = X509_new();
    if (!key_ || !cert_) throw std::runtime_error("cannot create a key for the self-signed certificate");
    // Version numbers count from zero, so 2 means X.509 v3, which the extension added below needs.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from one hour ago until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 7L * 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Talvex Simulator"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // If the extension cannot be built, the certificate is signed without it.
    if (san) {
        X509_add_ext(cert_, san, -1);
        X509_EXTENSION_free(san);
    }
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the self-signed certificate");
}

SelfSignedCertificate::~SelfSignedCertificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

std::string SelfSignedCertificate::Pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory BIO's data need not end in a NUL, so the length is taken from the BIO.
    std::string out(data, size);
    BIO_free(bio);
    return out;
}

}  // namespace Talvex::Sim
