// The upload service over HTTP: answers, cookies, refusals, storage modes.
#include "tests/sim/sim_fixture.h"

#include "tools/talvex-sim/blob.h"

#include <dirent.h>

#include <fstream>

namespace SimTest {
namespace {

// The client's reading of an upload answer: the token starts two characters
// after the second comma and ends before the next apostrophe.
std::string ClientToken(const std::string& answer) {
    // Example: in "200,'null','abc'" the first comma is at 3 and the second at 10. The token
    // starts at 12, after the comma and the apostrophe, and the apostrophe at 15 ends it, giving
    // "abc".
    const size_t first = answer.find(',');
    // An answer with fewer than two commas yields "". The refusal tests rely on this: they check
    // for fewer than two commas as proof that no readable token came back.
    if (first == std::string::npos) return "";
    const size_t second = answer.find(',', first + 1);
    if (second == std::string::npos) return "";
    // When no closing apostrophe follows, everything from second + 2 to the end is returned.
    const size_t end = answer.find('\'', second + 2);
    return answer.substr(second + 2, end == std::string::npos ? std::string::npos : end - second - 2);
}

size_t Commas(const std::string& s) { return std::count(s.begin(), s.end(), ','); }

// The content holds every byte value 0 to 255, three times over (768 bytes), followed by a partial
// delimiter. A parser that matched the delimiter loosely would cut the part short.
std::string AllBytes() {
    std::string s;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    // Nearly the delimiter: content must not contain the real one.
    const std::string boundary = kClientBoundary;
    return s + "\r\n--" + boundary.substr(0, boundary.size() - 1) + "\r\n\r";
}

class UploadTest : public SimFixture {
protected:
    std::string StoredSha(const std::string& token, const std::string& aid) {
        Reply r =
            Call("<AddMsgRequest xmlns=\"urn:talvexMail\"><m aid=\"" + aid + "\" l=\"2\"/></AddMsgRequest>", token);
        EXPECT_EQ(r.status, 200) << r.body;
        return Mailbox("user@example.com")["messages"].back()["sha256"];
    }
};

TEST_F(UploadTest, AnswerCarriesTheTokenTheClientReads) {
    Start();
    const std::string token = Login("user@example.com", "secret");
    auto res = UploadRaw(token, "Subject: x\r\n\r\nbody");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string aid = ClientToken(res->body);
    // The whole answer must be exactly "200,'null','<id>'". The id must hold no apostrophe, comma,
    // CR, LF or blank, so the client's reading of it cannot run past the id.
    EXPECT_EQ(res->body, "200,'null','" + aid + "'");
    EXPECT_EQ(aid.find_first_of("',\r\n "), std::string::npos);
    EXPECT_EQ(Mailbox("user@example.com").is_null(), false);
    // The upload is counted as pending in the simulator's state.
    EXPECT_EQ(sim->State()["pendingUploads"], 1);
}

TEST_F(UploadTest, ContentIsStoredByteForByteInBothModes) {
    for (const char* storage : {"memory", "disk"}) {
        // Destroys the server of the previous round before a new one starts in the other storage
        // mode.
        sim.reset();
        Start(ConfigWith(std::string("\"uploadStorage\": \"") + storage + "\""));
        const std::string token = Login("user@example.com", "secret");
        const std::string content = AllBytes();
        // Both the 768-byte content with its near-delimiter and the empty content must come back
        // with the SHA-256 of exactly what was sent.
        EXPECT_EQ(StoredSha(token, Upload(token, content)), Talvex::Sim::Sha256::Of(content)) << storage;
        EXPECT_EQ(StoredSha(token, Upload(token, "")), Talvex::Sim::Sha256::Of("")) << storage;
    }
}

// Boundaries are drawn from an alphabet with "$" and "%"; a "%" before hex
// digits must not be read as an escape, also where the escape would stand for
// a trailing blank or a parameter separator.
TEST_F(UploadTest, BoundariesWithPercentSigns) {
    Start();
    const std::string token = Login("user@example.com", "secret");
    for (const std::string boundary :
         {"--B-00=_86HYs000L070V%201$50", "--B-00=_86HYh100S%00AA$0", "--B-00=_%41%4a%u0041$%%0", "--B-00=_abc%",
          "--B-00=_0K1a3b$%Zz0Qq0Ww0Ee0", "--B-00=_J2KYFW00pr400F50R%20", "--B-00=_J2KYFW00pr4%09",
          "--B-00=_J2KY%3BW00pr40$0"}) {
        auto client = Client();
        // The boundary also appears in the content, after "Subject: " and not at the start of a
        // line. It must therefore not be read as a delimiter.
        const std::string content = "Subject: " + boundary + "\r\n\r\n.";
        // The boundary goes into the Content-Type unquoted, so the "%" and "$" characters reach
        // the server's parameter parsing as they stand.
        auto res = client.Post("/service/upload?fmt=raw", {{"Cookie", "TX_AUTH_TOKEN=" + token}},
                               MultipartBody(boundary, content), "multipart/form-data; boundary=" + boundary);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << boundary << " " << res->body;
        EXPECT_EQ(StoredSha(token, ClientToken(res->body)), Talvex::Sim::Sha256::Of(content)) << boundary;
    }
}

// The body has a requestId form field and two file parts. Only the files get ids: the token holds
// exactly two ids, comma-separated, in part order (PDF1, then PNG2).
TEST_F(UploadTest, AttachmentPartHeaderAndSeveralFiles) {
    Start();
    const std::string token = Login("user@example.com", "secret");
    const std::string b = "b0undary";
    const std::string body =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"requestId\"\r\n\r\nqxrpc32-client-id\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"plan.pdf\"; filename=\"plan.pdf\"\r\nContent-Type: "
        "application/pdf\r\n\r\n"
        "PDF1\r\n--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"b.png\"; filename=\"b.png\"\r\nContent-Type: image/png\r\n\r\n"
        "PNG2\r\n--" +
        b + "--\r\n";
    auto client = Client();
    // Another cookie comes before TX_AUTH_TOKEN, so the server must find the token among several
    // cookies.
    auto res = client.Post("/service/upload?fmt=raw", {{"Cookie", "other=1; TX_AUTH_TOKEN=" + token}}, body,
                           "multipart/form-data; boundary=" + b);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // ClientToken starts after the second comma of the whole answer, so the comma between the two
    // ids stays inside its result.
    const std::string ids = ClientToken(res->body);
    const size_t comma = ids.find(',');
    ASSERT_NE(comma, std::string::npos) << res->body;
    EXPECT_EQ(StoredSha(token, ids.substr(0, comma)), Talvex::Sim::Sha256::Of("PDF1"));
    EXPECT_EQ(StoredSha(token, ids.substr(comma + 1)), Talvex::Sim::Sha256::Of("PNG2"));
}

TEST_F(UploadTest, CookiesDecideWhoMayUpload) {
    // Each token is refused as expired once it has served two requests. This makes the number of
    // requests each token sees, and so the order of the cases, matter.
    Start(ConfigWith("\"faults\": {\"expireTokensAfterRequests\": 2}"));
    const std::string user = Login("user@example.com", "secret");
    const std::string admin = Login("admin@example.com", "adminpw", true);
    // An empty cookie and a forged token get 401, and so does a user token under the admin cookie
    // name. An admin token under that name and the user token under the user name get 200.
    struct Case {
        std::string cookie;
        int status;
    } cases[] = {
        {"", 401},
        {"TX_AUTH_TOKEN=0_forged", 401},
        {"TX_ADMIN_AUTH_TOKEN=" + user, 401},
        {"TX_ADMIN_AUTH_TOKEN=" + admin, 200},
        {"TX_AUTH_TOKEN=" + user, 200},
    };
    for (const Case& c : cases) {
        auto client = Client();
        auto res = client.Post("/service/upload?fmt=raw", {{"Cookie", c.cookie}}, MultipartBody(kClientBoundary, "x"),
                               std::string("multipart/form-data; boundary=") + kClientBoundary);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.cookie;
        // A refusal must carry no readable token. None of these tokens has reached its request
        // limit yet, so none of the answers may speak of expiry.
        if (c.status != 200) {
            EXPECT_LT(Commas(res->body), 2u) << res->body;
            EXPECT_EQ(res->body.find("authtoken expired"), std::string::npos);
        }
    }
    // The user token has served two requests (the refused admin cookie and the
    // upload); the third finds it expired.
    auto expired = UploadRaw(user, "x");
    ASSERT_TRUE(expired);
    EXPECT_NE(expired->body.find("authtoken expired"), std::string::npos) << expired->body;
    EXPECT_LT(Commas(expired->body), 2u);
}

TEST_F(UploadTest, BadBodiesAreRefusedAndTheServerGoesOn) {
    // maxUploadBytes is 1000, so the 2000-byte content exceeds it and must get 413. Every other
    // malformed body gets 400.
    Start(ConfigWith("\"maxUploadBytes\": 1000"));
    const std::string token = Login("user@example.com", "secret");
    const std::string full = MultipartBody(kClientBoundary, "content");
    struct Case {
        const char* what;
        std::string body;
        std::string type;
        int status;
    } cases[] = {
        {"truncated", full.substr(0, full.size() - 12), std::string("multipart/form-data; boundary=") + kClientBoundary,
         400},
        {"no boundary", full, "multipart/form-data", 400},
        {"not multipart", "raw bytes", "application/octet-stream", 400},
        {"no file part", "--B\r\nContent-Disposition: form-data; name=\"requestId\"\r\n\r\nx\r\n--B--\r\n",
         "multipart/form-data; boundary=B", 400},
        {"too large", MultipartBody(kClientBoundary, std::string(2000, 'z')),
         std::string("multipart/form-data; boundary=") + kClientBoundary, 413},
        {"empty", "", "multipart/form-data; boundary=B", 400},
    };
    for (const Case& c : cases) {
        auto client = Client();
        auto res = client.Post("/service/upload?fmt=raw", {{"Cookie", "TX_AUTH_TOKEN=" + token}}, c.body, c.type);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        EXPECT_LT(Commas(res->body), 2u) << c.what;
    }
    // No refused body may leave a pending upload. A proper upload must still succeed afterwards,
    // showing that the refusals did not stop the server.
    EXPECT_EQ(sim->State()["pendingUploads"], 0);
    EXPECT_FALSE(Upload(token, "still fine").empty());
}

// Returns the value of the VmHWM line of /proc/self/status, the peak resident size in kB.
// std::stol skips the blanks before the number and stops at " kB". The result is -1 when the line
// is missing.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Counts entries whose names do not begin with a dot, which leaves out "." and "..". A directory
// that cannot be opened counts as 0.
size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST_F(UploadTest, DiskModeStreamsA200MegabyteUploadWithoutHoldingIt) {
    char dirTemplate[] = "/tmp/sim-disk-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    Start(ConfigWith("\"uploadStorage\": \"disk\", \"storageDir\": \"" + dir + "\""));
    const std::string token = Login("user@example.com", "secret");
    // 200 << 20 is 209,715,200 bytes, exactly 200 one-megabyte blocks.
    const size_t size = 200u << 20;
    const std::string head = std::string("--") + kClientBoundary +
                             "\r\nContent-Disposition: form-data; name=\"qxlib32\"; filename=\"qxlib32.bin\"\r\n\r\n";
    const std::string tail = std::string("\r\n--") + kClientBoundary + "--\r\n";
    std::string block(1 << 20, '\0');
    // The block is filled with the low byte of (i * 131) >> 3, so it is not uniform. The expected
    // hash is built by feeding the same block 200 times, so the full content is never held here
    // either.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    Talvex::Sim::Sha256 expected;
    for (size_t i = 0; i < size / block.size(); ++i) expected.Update(block.data(), block.size());

    // Server and client run in this one process, so the peak-memory figure covers both sides of
    // the transfer.
    const long before = PeakRssKb();
    auto client = Client();
    // The provider is called with the number of bytes sent so far. It writes the rest of the head
    // first, then up to one block of content at a time, then the rest of the tail. For example, at
    // offset head.size() + size the whole tail is written.
    auto res = client.Post(
        "/service/upload?fmt=raw", {{"Cookie", "TX_AUTH_TOKEN=" + token}}, head.size() + size + tail.size(),
        [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
            const size_t content = offset - head.size();
            if (content < size) return sink.write(block.data(), std::min(block.size(), size - content));
            return sink.write(tail.data() + (content - size), tail.size() - (content - size));
        },
        std::string("multipart/form-data; boundary=") + kClientBoundary);
    const long after = PeakRssKb();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Growth must stay below 64 × 1024 kB, far less than the 200 MB upload, so neither side may
    // have held the whole body.
    EXPECT_LT(after - before, 64 * 1024) << "peak memory grew by " << (after - before) << " kB";
    // In disk mode the pending upload is one file in storageDir. Once the server is stopped and
    // destroyed the directory must be empty, so rmdir can remove it.
    EXPECT_EQ(FilesIn(dir), 1u);
    EXPECT_EQ(StoredSha(token, ClientToken(res->body)), expected.HexDigest());
    sim->Stop();
    sim.reset();
    EXPECT_EQ(FilesIn(dir), 0u);
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace SimTest
