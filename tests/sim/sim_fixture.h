#pragma once
// Starts a simulator inside the test and talks to it with raw HTTP and
// hand-written SOAP documents.
#include "tools/talvex-sim/sim_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

namespace SimTest {

// Accounts: user@example.com/secret, other@example.com/secret2,
// admin@example.com/adminpw (administrator), dadmin@example.com/dpw (domain
// administrator), far@other.org/farpw.
std::string BaseConfig();
// BaseConfig with extra top-level JSON members, e.g. "\"maxTags\": 2".
std::string ConfigWith(const std::string& extraMembers);

// A parsed answer with XPath over the prefixes soap, l, account, mail, admin.
class Reply {
public:
    Reply(int status, std::string body);
    ~Reply();
    Reply(Reply&& other) noexcept;
    Reply(const Reply&) = delete;

    int status;
    std::string body;
    bool Parsed() const { return doc_ != nullptr; }
    std::string Text(const std::string& xpath) const;  // "" when absent
    std::string Attr(const std::string& xpath, const std::string& name) const;
    int Count(const std::string& xpath) const;
    std::string FaultCode() const { return Text("/soap:Envelope/soap:Body/soap:Fault/soap:Detail/l:Error/l:Code"); }
    std::string FaultText() const { return Text("/soap:Envelope/soap:Body/soap:Fault/soap:Reason/soap:Text"); }

private:
    xmlDoc* doc_ = nullptr;
};

// The envelope a client sends, with an optional session header.
std::string Envelope(const std::string& body, const std::string& token = "", const std::string& account = "");

// A multipart body the way the client writes one upload.
std::string MultipartBody(const std::string& boundary, const std::string& content, const std::string& partHeader = "");
extern const char* const kClientBoundary;

class SimFixture : public ::testing::Test {
protected:
    void TearDown() override;
    void Start(const std::string& configJson = BaseConfig());
    httplib::Client Client() const;

    Reply Post(const std::string& document, bool admin = false) const;
    Reply Call(const std::string& body, const std::string& token, const std::string& account = "",
               bool admin = false) const;
    std::string Login(const std::string& user, const std::string& password, bool admin = false) const;
    // Posts content to the upload service; returns the raw answer.
    httplib::Result UploadRaw(const std::string& token, const std::string& content, bool adminCookie = false) const;
    // Uploads and returns the upload id (fails the test when none comes back).
    std::string Upload(const std::string& token, const std::string& content) const;
    nlohmann::json Mailbox(const std::string& account) const;

    std::unique_ptr<Talvex::Sim::SimServer> sim;
};

}  // namespace SimTest
