// The client against the simulator on loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "rpc/admin_session.h"
#include "rpc/mailbox.h"
#include "rpc/upload.h"
#include "sim_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Rpc {
namespace {

using Testing::BasicConfig;
using Testing::SimProcess;
using TestSupport::ReadFile;
namespace fs = std::filesystem;

// The FILETIME for the start of 1970. Used as a message date it gives 0 ms, and the tests add
// 10000 ticks per millisecond to it.
constexpr uint64_t k1970 = 116444736000000000ull;

// The digest is written as lowercase hex, two digits per byte, so it can be compared with the
// simulator's stored sha256.
std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += Format("%02x", digest[i]);
    return hex;
}

// The search resumes one character after each match, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Mime(const std::string& subject) {
    return "From: a@example.com\r\nTo: user@example.com\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log directory receives the saved request files, message dumps and kept uploads,
        // which the tests look for there.
        params_.logDirectory = logDir_;
        ASSERT_TRUE(OpenLogFile(logDir_ + "/test.log"));
    }
    void TearDown() override {
        // The log is closed before it is printed, so everything written is on disk.
        CloseLogFile();
        if (HasFailure()) std::cerr << "client log:\n" << Log();
    }
    std::string Log() { return ReadFile(logDir_ + "/test.log"); }
    Endpoint At(const SimProcess& sim) { return Endpoint{"127.0.0.1", sim.Port(), false, false, 20000}; }

    // The stored messages of `account`, by server id.
    static std::map<int64_t, nlohmann::json> Messages(const SimProcess& sim, const std::string& account) {
        std::map<int64_t, nlohmann::json> byId;
        const nlohmann::json state = sim.State();
        for (const auto& m : state["accounts"][account]["messages"]) byId[m["id"].get<int64_t>()] = m;
        return byId;
    }

    TestSupport::TempDir logs_;
    // logs_ is declared before logDir_ and so is built first. Reordering these members would read
    // Path() from an unconstructed TempDir.
    const std::string logDir_ = logs_.Path();
    ImportParams params_;
};

TEST_F(SimTest, UserLogonFoldersTagsAndMessages) {
    SimProcess sim(BasicConfig());
    Mailbox mailbox(At(sim), params_);
    // Logon also runs GetInfo, which fills the server version and flags into params_. A plain user
    // is not administrator-capable.
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    EXPECT_EQ(mailbox.AccountName(), "user@example.com");
    EXPECT_EQ(params_.serverVersion, "8.0.5_GA_5839");
    EXPECT_TRUE(params_.serverMajorAbove7);
    EXPECT_EQ(params_.adminCapable, 0);

    auto root = mailbox.GetFolders(std::nullopt);
    ASSERT_TRUE(root && root->node);
    EXPECT_EQ(root->id, 1);
    // The root folder is its own parent.
    EXPECT_EQ(root->parentId, 1);
    auto inbox = mailbox.FindChildFolder(*root, 1, "INBOX");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->id, 2);
    EXPECT_EQ(mailbox.FindChildFolder(*root, 1, "no such folder"), nullptr);

    const int64_t folder = mailbox.CreateFolder("Imported", 1, kMailView, std::nullopt);
    // Creating a name that differs only in case raises FolderExists.
    EXPECT_THROW(mailbox.CreateFolder("imported", 1, kMailView, std::nullopt), TalvexMailException::FolderExists);
    const int64_t tag = mailbox.CreateTag("Red", 3, std::nullopt);
    const auto tags = mailbox.GetTags(std::nullopt);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back().name, "Red");
    EXPECT_EQ(tags.back().id, tag);

    const std::string mime = Mime("hello");
    MemoryStream stream(mime);
    // 10000 × 1700000000000 ticks after 1970 must be stored as 1700000000000 ms.
    const int64_t id =
        mailbox.AddMessage(stream, mime.size(), folder, "u", {tag}, k1970 + 10000ull * 1700000000000ull, std::nullopt);
    const auto stored = Messages(sim, "user@example.com").at(id);
    EXPECT_EQ(stored["folder"], folder);
    EXPECT_EQ(stored["flags"], "u");
    EXPECT_EQ(stored["date"], 1700000000000);
    EXPECT_EQ(stored["tags"], nlohmann::json::array({tag}));
    EXPECT_EQ(stored["sha256"], Sha256Hex(mime));

    const std::string log = Log();
    // Neither the password nor the session's auth token may appear in the log.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find(mailbox.Connection().Auth().authToken), std::string::npos);
}

TEST_F(SimTest, AdministratorActsOnAnotherAccount) {
    SimProcess sim(BasicConfig());
    params_.adminMode = true;
    // Create hands back a shared session, and Destroy releases it before the Mailbox part of the
    // test.
    AdminSession& admin = AdminSession::Create(At(sim), params_);
    ASSERT_TRUE(admin.Logon("admin@example.com", "adminpw"));
    EXPECT_EQ(params_.adminCapable, 1);
    const auto account = admin.GetAccount("user@example.com");
    EXPECT_EQ(account->name, "user@example.com");
    EXPECT_FALSE(account->id.empty());
    EXPECT_THROW(admin.GetAccount("nobody@example.com"), TalvexAccountException::NoSuchAccount);
    EXPECT_EQ(admin.PublicServiceHost("example.com"), "mail.example.com");
    EXPECT_THROW(admin.PublicServiceHost("nowhere.example"), TalvexAccountException::NoSuchDomain);
    AdminSession::Destroy();

    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("admin@example.com", "adminpw"));
    // Passing a target account makes the message land in that user's mailbox rather than the
    // administrator's.
    const TargetAccount target = std::string("user@example.com");
    const std::string mime = Mime("for the user");
    MemoryStream stream(mime);
    const int64_t id = mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, target);
    EXPECT_EQ(Messages(sim, "user@example.com").at(id)["sha256"], Sha256Hex(mime));
    EXPECT_TRUE(Messages(sim, "admin@example.com").empty());

    // A user session may not act on someone else's mailbox.
    ImportParams userParams;
    userParams.logDirectory = logDir_;
    Mailbox user(At(sim), userParams);
    ASSERT_TRUE(user.Logon("user@example.com", "secret"));
    // A user session naming another account is refused by the server with PermDenied.
    EXPECT_THROW(user.GetTags(std::string("admin@example.com")), TalvexServiceException::PermDenied);
    EXPECT_THROW(Mailbox(At(sim), userParams).Logon("user@example.com", "wrong"), TalvexAccountException::AuthFailed);
}

TEST_F(SimTest, AdministratorWithoutAdministratorModeLogsOnAsAUser) {
    SimProcess sim(BasicConfig());
    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("admin@example.com", "adminpw"));
    EXPECT_EQ(params_.adminCapable, 1);
    // Without adminMode, an administrator-capable account still uses the user namespaces.
    EXPECT_FALSE(mailbox.Connection().AdministratorNamespaces());
    const std::string mime = Mime("own mailbox");
    MemoryStream stream(mime);
    const int64_t id = mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, std::nullopt);
    EXPECT_EQ(Messages(sim, "admin@example.com").at(id)["sha256"], Sha256Hex(mime));
}

TEST_F(SimTest, UploadWithoutATokenOpensNoRequest) {
    // Nothing listens on the free port and there is no logon, so there is no token. The log must
    // show the missing token and no upload error, meaning no request was opened.
    Mailbox mailbox(Endpoint{"127.0.0.1", TestSupport::FreeTcpPort(), false, false, 5000}, params_);
    MemoryStream stream(Mime("x"));
    EXPECT_EQ(mailbox.UploadWithRelogon(stream, Mime("x").size()), std::nullopt);
    const std::string log = Log();
    EXPECT_NE(log.find("DoFileUpload NULL authtoken.  Make sure the domain name exists."), std::string::npos);
    EXPECT_EQ(log.find("DoFileUpload Error"), std::string::npos) << log;
}

TEST_F(SimTest, ExpiredTokenDuringAnItemIsRaisedAndARelogonRepeatsIt) {
    auto config = BasicConfig();
    // Tokens expire after two requests. Logon uses the first and the first tag the second, so the
    // second tag meets the expired token.
    config["faults"] = {{"expireTokensAfterRequests", 2}};
    SimProcess sim(config);
    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));  // GetInfo: request 1
    mailbox.CreateTag("one", 1, std::nullopt);                 // request 2
    const std::string oldToken = mailbox.Connection().Auth().authToken;
    // An ordinary item is not retried on expiry. The fault reaches the caller, who re-logs on and
    // repeats the item.
    EXPECT_THROW(mailbox.CreateTag("two", 1, std::nullopt), TalvexServiceException::AuthExpired);
    ASSERT_TRUE(mailbox.Relogon());
    EXPECT_NE(mailbox.Connection().Auth().authToken, oldToken);
    EXPECT_GT(mailbox.CreateTag("two", 1, std::nullopt), 0);
}

TEST_F(SimTest, ExpiredTokenDuringAnUploadRelogsOnAtMostThreeTimes) {
    // One expiry: the upload is repeated after one re-logon and the message arrives.
    {
        auto config = BasicConfig();
        // With three requests per token, the upload meets the expired token and succeeds after
        // exactly one re-logon.
        config["faults"] = {{"expireTokensAfterRequests", 3}};
        SimProcess sim(config);
        Mailbox mailbox(At(sim), params_);
        ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
        mailbox.CreateTag("a", 1, std::nullopt);
        mailbox.CreateTag("b", 1, std::nullopt);
        const std::string mime = Mime("after one relogon");
        MemoryStream stream(mime);
        const int64_t id = mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, std::nullopt);
        EXPECT_EQ(Messages(sim, "user@example.com").at(id)["sha256"], Sha256Hex(mime));
        EXPECT_NE(Log().find("AuthToken Expired: ReLogon Trial:1"), std::string::npos);
        EXPECT_EQ(Log().find("ReLogon Trial:2"), std::string::npos);
    }
    // Every token expires at once: three re-logons, then no token and no AddMsgRequest.
    auto config = BasicConfig();
    // Each token lasts one request, so every re-logon's token is used up before the upload. After
    // three trials AddMessage fails with the catalog's no-token text and the "message not added"
    // code.
    config["faults"] = {{"expireTokensAfterRequests", 1}};
    SimProcess sim(config);
    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    MemoryStream stream(Mime("never"));
    try {
        mailbox.AddMessage(stream, Mime("never").size(), 2, "", {}, k1970, std::nullopt);
        FAIL();
    } catch (const TalvexException& e) {
        EXPECT_EQ(e.Message(), MessageCatalog::Text("ERR_NO_UPLOAD_TOKAN_RETURNED"));
        EXPECT_EQ(e.Code(), "message not added");
    }
    const std::string log = Log();
    for (int trial = 1; trial <= 3; ++trial)
        EXPECT_NE(log.find(Format("ReLogon Trial:%d", trial)), std::string::npos) << trial;
    EXPECT_EQ(log.find("ReLogon Trial:4"), std::string::npos);
    EXPECT_TRUE(Messages(sim, "user@example.com").empty());
}

TEST_F(SimTest, BatchReturnsEachItemsOwnResultOrFault) {
    // Both versions run because BatchAnswer is built per server version.
    for (const char* version : {"8.0.5_GA_5839", "4.5.11"}) {
        SCOPED_TRACE(version);
        auto config = BasicConfig();
        config["version"] = version;
        // The simulator fails any item containing FAILME with the given code and text.
        config["faults"] = {{"failMarkers", {{{"marker", "FAILME"}, {"code", "mail.INJECTED"}, {"text", "injected"}}}}};
        SimProcess sim(config);
        Mailbox mailbox(At(sim), params_);
        ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
        mailbox.BeginBatch();
        std::vector<std::pair<int64_t, std::string>> sent;
        for (const char* subject : {"first", "FAILME second"}) {
            MemoryStream stream(Mime(subject));
            // In batch mode, AddMessage and CreateContact return request ids, not server ids.
            // ExecuteBatch sends them all and ends batch mode.
            sent.emplace_back(mailbox.AddMessage(stream, Mime(subject).size(), 2, "", {}, k1970, std::nullopt),
                              subject);
        }
        const int64_t contact =
            mailbox.CreateContact(7, {{"firstName", "Ann"}, {"email", "ann@x.com"}}, {}, std::nullopt);
        const int64_t badContact = mailbox.CreateContact(7, {{"firstName", "FAILME"}}, {}, std::nullopt);
        const Response answer = mailbox.ExecuteBatch(std::nullopt);
        EXPECT_FALSE(mailbox.InBatch());
        EXPECT_TRUE(HasFaults(answer));

        const auto stored = Messages(sim, "user@example.com");
        for (const auto& [requestId, subject] : sent) {
            if (subject.find("FAILME") != std::string::npos) {
                try {
                    // BatchResult throws the item's own fault, with the server's code and text.
                    mailbox.BatchResult(answer, requestId, ItemKind::Message);
                    ADD_FAILURE() << "no fault for " << subject;
                } catch (const TalvexException& e) {
                    EXPECT_EQ(e.Code(), "mail.INJECTED");
                    EXPECT_EQ(e.Message(), "injected");
                }
            } else {
                const uint32_t id = mailbox.BatchResult(answer, requestId, ItemKind::Message);
                EXPECT_EQ(stored.at(id)["sha256"], Sha256Hex(Mime(subject)));
            }
        }
        EXPECT_GT(mailbox.BatchResult(answer, contact, ItemKind::Contact), 0u);
        EXPECT_THROW(mailbox.BatchResult(answer, badContact, ItemKind::Contact), TalvexException);
        // An id the batch never held: the missing-id error.
        try {
            // 99 was never a request id in this batch.
            mailbox.BatchResult(answer, 99, ItemKind::Message);
            FAIL();
        } catch (const TalvexException& e) {
            EXPECT_EQ(e.Code(), "message not added");
        }
    }
}

TEST_F(SimTest, UnreachableServerGivesCannotConnectAndAMaskedRequestFile) {
    Mailbox mailbox(Endpoint{"127.0.0.1", TestSupport::FreeTcpPort(), false, false, 5000}, params_);
    // The saved request file is numbered one past the count taken before the call.
    const int before = FailedRequestFileCount();
    try {
        mailbox.Logon("user@example.com", "secret");
        FAIL();
    } catch (const RpcException& e) {
        EXPECT_EQ(e.Error(), 12029u);
        EXPECT_EQ(e.Text(), "Unable to connect.");
    }
    const std::string path = Format("%s/%d-RPCErrorRequest.xml", logDir_, before + 1);
    const std::string saved = ReadFile(path);
    // The saved copy masks the password but keeps the account name.
    EXPECT_NE(saved.find("<password>*******</password>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("secret"), std::string::npos);
    EXPECT_NE(saved.find("user@example.com"), std::string::npos);
    EXPECT_NE(Log().find("RPC Error:- WinHttpSendRequest failed. The RPC request is logged as " + path),
              std::string::npos);
}

TEST_F(SimTest, SelfSignedCertificateIsRefusedUnlessInvalidCertificatesAreAccepted) {
    SimProcess sim(BasicConfig(), {"--tls-self-signed"});
    Endpoint endpoint = At(sim);
    endpoint.useTls = true;
    try {
        Mailbox(endpoint, params_).Logon("user@example.com", "secret");
        FAIL();
    } catch (const RpcException& e) {
        // The self-signed certificate is refused with 12175 unless acceptInvalidCert is set.
        EXPECT_EQ(e.Error(), 12175u);
    }
    endpoint.acceptInvalidCert = true;
    Mailbox mailbox(endpoint, params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    const std::string mime = Mime("over tls");
    MemoryStream stream(mime);
    const int64_t id = mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, std::nullopt);
    EXPECT_GT(id, 0);
}

TEST_F(SimTest, UploadsArriveByteIdentical) {
    SimProcess sim(BasicConfig());
    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    // Exactly one upload block, with newlines every 77 bytes and a carriage return as the very
    // last byte of the block.
    std::string trailingCr(kUploadBlock, 'a');
    for (size_t i = 0; i < trailingCr.size(); i += 77) trailingCr[i] = '\n';
    trailingCr.back() = '\r';
    // Three blocks plus 5 bytes, filled with every byte value including NUL. Together with the
    // empty content, these must be stored with the same size and hash.
    std::string binary(3 * kUploadBlock + 5, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 + (i >> 9));
    for (const std::string& content : {std::string(), trailingCr, binary}) {
        SCOPED_TRACE(content.size());
        MemoryStream stream(content);
        const int64_t id = mailbox.AddMessage(stream, content.size(), 2, "", {}, k1970, std::nullopt);
        const auto stored = Messages(sim, "user@example.com").at(id);
        EXPECT_EQ(stored["size"], content.size());
        EXPECT_EQ(stored["sha256"], Sha256Hex(content));
    }
}

// Boundaries draw on 64 characters, "$" and "%" included; the seeds of the
// first 25 uploads of a process cover both.
TEST_F(SimTest, UploadBoundariesFromTheWholeAlphabetAreAccepted) {
    SimProcess sim(BasicConfig());
    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    int withPercent = 0;
    for (int i = 0; i < 25; ++i) {
        // Seeds 1 to 25 with the current time. At least one boundary must contain '%', and every
        // upload must still return a token.
        const std::string boundary = MakeBoundary(std::time(nullptr), static_cast<uint32_t>(i + 1));
        withPercent += boundary.find('%') != std::string::npos;
        MemoryStream stream(Mime("upload " + std::to_string(i)));
        EXPECT_TRUE(mailbox.UploadWithRelogon(stream, Mime("upload " + std::to_string(i)).size()).has_value())
            << "boundary like " << boundary;
    }
    EXPECT_GT(withPercent, 0);
}

TEST_F(SimTest, MessageLoggingDumpsTheBodyUnderASanitizedName) {
    SimProcess sim(BasicConfig());
    // With messageLogging on, AddMessage writes the body to a base path plus ".eml" in the log
    // directory.
    params_.messageLogging = true;
    Mailbox mailbox(At(sim), params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    const std::string mime = Mime("dumped");
    MemoryStream stream(mime);
    mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, std::nullopt);
    const auto dumped = mailbox.TakeDumpedFiles();
    ASSERT_EQ(dumped.size(), 1u);
    const fs::path base(*dumped.begin());
    EXPECT_EQ(base.parent_path(), fs::path(logDir_));
    EXPECT_EQ(ReadFile(base.string() + ".eml"), mime);
    // TakeDumpedFiles empties its list, so a second call returns nothing.
    EXPECT_TRUE(mailbox.TakeDumpedFiles().empty());
}

struct BadAnswerCase {
    const char* what;
    const char* fault;  // hits request 3, the one after the logon's two
    const char* detail;
};

// Answers that are not SOAP: each is the transport's "could not be parsed"
// with a detail that says what came back, never a missing id or a failed logon.
TEST_F(SimTest, AnswersThatAreNotSoapSayWhatCameBack) {
    const BadAnswerCase cases[] = {
        {"HTML error page", "http500Every",
         "HTTP 500, text/html; charset=ISO-8859-1, an XML document that is not a SOAP envelope: \"<html><head>"},
        {"HTML page", "htmlEvery", "HTTP 200, text/html, not well-formed XML (line 1"},
        {"garbage", "garbageEvery", "not well-formed XML (line 1, column 1"},
        {"cut-off SOAP", "truncateEvery", "not well-formed XML (line 1, column "},
        {"not HTTP at all", "notHttpEvery", "the server's answer is not HTTP"},
    };
    for (const BadAnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = BasicConfig();
        // Every fault here fires on every third request, which is the first request after the
        // logon's two.
        config["faults"] = {{c.fault, 3}};
        SimProcess sim(config);
        Mailbox mailbox(At(sim), params_);
        ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));  // requests 1, 2
        try {
            mailbox.CreateTag("x", 1, std::nullopt);  // request 3
            FAIL();
        } catch (const RpcException& e) {
            EXPECT_EQ(e.Error(), 12152u);
            EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.Detail();
            // rfind at position 0 checks that Text() starts with the parse message.
            EXPECT_EQ(e.Text().rfind("The server response could not be parsed.", 0), 0u) << e.Text();
        }
        // The next request succeeds, so a bad answer does not break the Mailbox.
        EXPECT_GT(mailbox.CreateTag("y", 1, std::nullopt), 0);
    }
}

// A server that takes a request and never answers ends it at the read timeout.
TEST_F(SimTest, AServerThatNeverAnswersTimesOut) {
    auto config = BasicConfig();
    config["faults"] = {{"hangEvery", 3}};
    SimProcess sim(config);
    Endpoint endpoint = At(sim);
    // A one-second read timeout makes the hung third request end with 12002.
    endpoint.readTimeoutMs = 1000;
    Mailbox mailbox(endpoint, params_);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    try {
        mailbox.CreateTag("x", 1, std::nullopt);
        FAIL();
    } catch (const RpcException& e) {
        EXPECT_EQ(e.Error(), 12002u) << e.Text();
    }
    EXPECT_GT(mailbox.CreateTag("y", 1, std::nullopt), 0);
}

// Dropped connections in the middle of a request or of an upload: sent
// again on a new connection; an upload that never gets through is the
// transport's error, its content kept.
TEST_F(SimTest, ResetConnectionsAreTriedAgain) {
    // Each simulator lives in a unique_ptr scoped to its block, so it is destroyed before the next
    // block starts its own.
    const auto faulty = [](const char* fault, int every) {
        auto config = BasicConfig();
        config["faults"] = {{fault, every}};
        return std::make_unique<SimProcess>(config);
    };
    {
        auto sim = faulty("closeRequestEvery", 3);
        Mailbox mailbox(At(*sim), params_);
        ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
        // The tag request is sent again once, and the log says so exactly once.
        EXPECT_GT(mailbox.CreateTag("x", 1, std::nullopt), 0);  // request 3 is dropped, sent again as 4
        EXPECT_EQ(Count(Log(), "The connection was reset; sending the request again (1 of 2)"), 1u);
        // A contact sent twice could be two contacts: a reset one is not sent again.
        EXPECT_GT(mailbox.CreateContact(7, {{"firstName", "Ann"}}, {}, std::nullopt), 0);  // request 5
        try {
            mailbox.CreateContact(7, {{"firstName", "Bob"}}, {}, std::nullopt);  // request 6
            FAIL();
        } catch (const RpcException& e) {
            // The dropped contact is not sent again and surfaces as 12030. The retry count in the
            // log stays at one.
            EXPECT_EQ(e.Error(), 12030u);
        }
        EXPECT_EQ(Count(Log(), "sending the request again"), 1u);
    }
    {
        // Every second upload connection is dropped. The second message is uploaded again and must
        // still arrive unchanged.
        auto sim = faulty("closeUploadEvery", 2);
        Mailbox mailbox(At(*sim), params_);
        ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
        for (const char* subject : {"one", "two"}) {
            const std::string mime = Mime(subject);
            MemoryStream stream(mime);
            const int64_t id = mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, std::nullopt);
            EXPECT_EQ(Messages(*sim, "user@example.com").at(id)["sha256"], Sha256Hex(mime));
        }
        EXPECT_EQ(Count(Log(), "The upload's connection was reset; uploading again (1 of 2)"), 1u);
    }
    {
        // Every upload connection is dropped, so the retries run out with 12030 and nothing is
        // stored.
        auto sim = faulty("closeUploadEvery", 1);
        Mailbox mailbox(At(*sim), params_);
        ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
        const std::string mime(200000, 'm');
        MemoryStream stream(mime);
        try {
            mailbox.AddMessage(stream, mime.size(), 2, "", {}, k1970, std::nullopt);
            FAIL();
        } catch (const RpcException& e) {
            EXPECT_EQ(e.Error(), 12030u);
        }
        EXPECT_TRUE(Messages(*sim, "user@example.com").empty());
        // The content of the failed upload is kept for diagnosis.
        std::vector<fs::path> kept;
        // Exactly one file whose name starts with "upload_request" must hold the upload's exact
        // bytes.
        for (const auto& entry : fs::directory_iterator(logDir_))
            if (entry.path().filename().string().rfind("upload_request", 0) == 0) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(ReadFile(kept[0]) == mime);
    }
}

}  // namespace
}  // namespace Talvex::Rpc
