// HTTPS with the throw-away certificate and with certificate files.
#include "tests/sim/sim_fixture.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace SimTest {
namespace {

// The login request every test here posts. A successful answer carries an authToken that the other
// calls use.
const std::string kAuth =
    "<AuthRequest xmlns=\"urn:talvexAccount\"><account "
    "by=\"name\">user@example.com</account><password>secret</password></AuthRequest>";

class TlsTest : public SimFixture {};

TEST_F(TlsTest, SelfSignedCertificateServesHttpsAndIsNotTrusted) {
    // The server is built by hand rather than through Start, so tlsSelfSigned can be set on the
    // parsed config before the server starts.
    Talvex::Sim::SimConfig config = Talvex::Sim::ParseConfigText(BaseConfig());
    config.tlsSelfSigned = true;
    sim = std::make_unique<Talvex::Sim::SimServer>(config);
    sim->Start();
    // rfind at position 0 matches only at the start, so comparing the result to 0 tests whether
    // the base URL begins with the https scheme on the loopback address.
    EXPECT_EQ(sim->BaseUrl().rfind("https://127.0.0.1:", 0), 0u);

    httplib::SSLClient verifying("127.0.0.1", sim->Port());
    verifying.enable_server_certificate_verification(true);
    // Verification is on and no trust anchor is given, so the handshake must fail. The result then
    // holds no response, and its error is the server-verification one.
    auto refused = verifying.Post("/service/soap/", Envelope(kAuth), "application/soap+xml");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

    // Trusting exactly this certificate makes it pass verification.
    const std::string pem = sim->CertificatePem();
    // Parses the PEM the server serves back into an X509. The memory BIO is needed only for this
    // one read, so it is freed at once.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    // The common name must be localhost, which is why the pinned client below connects by that
    // name rather than by 127.0.0.1.
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "localhost");
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, cert);
    // X509_STORE_add_cert keeps its own reference to the certificate, so the local one can be
    // released here.
    X509_free(cert);
    httplib::SSLClient pinned("localhost", sim->Port());
    pinned.set_ca_cert_store(store);
    pinned.enable_server_certificate_verification(true);
    auto trusted = pinned.Post("/service/soap/", Envelope(kAuth), "application/soap+xml");
    ASSERT_TRUE(trusted) << httplib::to_string(trusted.error());
    EXPECT_EQ(trusted->status, 200);

    Reply r = Post(Envelope(kAuth));  // the fixture's client ignores certificate errors
    EXPECT_FALSE(r.Text("//account:authToken").empty());
    const std::string token = r.Text("//account:authToken");
    EXPECT_FALSE(Upload(token, "over TLS").empty());

    // A plain HTTP client is sent to the TLS port. It must not get a 200: the request either fails
    // or comes back with another status.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(sim->Port()));
    EXPECT_FALSE(plain.Get("/sim/state") && plain.Get("/sim/state")->status == 200);
}

TEST_F(TlsTest, CertificateAndKeyFiles) {
    // A certificate made with OpenSSL here, written as the files an operator
    // would pass.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // Version value 2 is X.509 v3. The certificate is valid from now for one hour, which is enough
    // for this test.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("files.test"), -1, -1, 0);
    // Issuer and subject are the same and the certificate is signed with its own key, so it is
    // self-signed.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    // mkdtemp fills in the X's of the template in place, creates the directory and returns its
    // path.
    char dirTemplate[] = "/tmp/sim-tls-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string certPath = dir + "/cert.pem", keyPath = dir + "/key.pem";
    FILE* f = fopen(certPath.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    f = fopen(keyPath.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);

    Talvex::Sim::SimConfig config = Talvex::Sim::ParseConfigText(BaseConfig());
    config.tlsCert = certPath;
    config.tlsKey = keyPath;
    sim = std::make_unique<Talvex::Sim::SimServer>(config);
    sim->Start();
    Reply r = Post(Envelope(kAuth));
    EXPECT_FALSE(r.Text("//account:authToken").empty()) << r.body;

    // Only the key path changes, to a file that does not exist. Start must then throw
    // std::runtime_error. The two files and the directory are removed by hand afterwards.
    config.tlsKey = dir + "/missing.pem";
    Talvex::Sim::SimServer broken(config);
    EXPECT_THROW(broken.Start(), std::runtime_error);
    unlink(certPath.c_str());
    unlink(keyPath.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace SimTest
