// HTTP on a bare socket: what a client library may do that a convenience
// client does not (100-continue, chunked bodies, several requests on one
// connection).
#include "tests/sim/sim_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SimTest {
namespace {

class Socket {
public:
    // Connects to the loopback address on the given port; the 10-second receive timeout makes a
    // silent server end the read loops instead of hanging the test.
    explicit Socket(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~Socket() { close(fd_); }
    void Send(const std::string& data) {
        // MSG_NOSIGNAL turns a closed connection into a failed send instead of a SIGPIPE that
        // would end the test binary.
        ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    }
    // Reads until the header block ends and then Content-Length bytes.
    std::string ReadResponse() {
        // Reads until the blank line after the headers or until recv fails; an empty string means
        // the headers never completed.
        while (buffer_.find("\r\n\r\n") == std::string::npos && Fill()) {}
        const size_t headerEnd = buffer_.find("\r\n\r\n");
        if (headerEnd == std::string::npos) return "";
        size_t length = 0;
        const size_t cl = buffer_.find("Content-Length: ");
        // Only a Content-Length inside the header block counts; 16 is the length of the searched
        // text. A response without one, such as the interim 100 reply, is taken as having no body.
        if (cl != std::string::npos && cl < headerEnd) length = std::stoul(buffer_.substr(cl + 16));
        while (buffer_.size() < headerEnd + 4 + length && Fill()) {}
        std::string response = buffer_.substr(0, headerEnd + 4 + length);
        // Leftover bytes stay in buffer_, because they already belong to the next response on the
        // same connection.
        buffer_.erase(0, response.size());
        return response;
    }

private:
    bool Fill() {
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection, and a negative value means an error or the
        // receive timeout.
        if (n <= 0) return false;
        buffer_.append(chunk, n);
        return true;
    }
    int fd_;
    std::string buffer_;
};

std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

class RawHttpTest : public SimFixture {
protected:
    void SetUp() override {
        Start();
        token = Login("user@example.com", "secret");
    }
    std::string token;
};

TEST_F(RawHttpTest, UploadAfterHundredContinue) {
    const std::string body = MultipartBody(kClientBoundary, "Subject: continued\r\n\r\n.");
    Socket s(sim->Port());
    // Only the headers go out first, with Expect: 100-continue; the body is sent after the interim
    // reply arrives.
    s.Send("POST /service/upload?fmt=raw HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: TX_AUTH_TOKEN=" + token +
           "\r\nContent-Type: multipart/form-data; boundary=" + kClientBoundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    const std::string interim = s.ReadResponse();
    EXPECT_EQ(interim.rfind("HTTP/1.1 100", 0), 0u) << interim;
    s.Send(body);
    const std::string response = s.ReadResponse();
    EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
    EXPECT_EQ(Body(response).rfind("200,'null','", 0), 0u);
}

TEST_F(RawHttpTest, ChunkedUploadBody) {
    const std::string body = MultipartBody(kClientBoundary, "Subject: chunked\r\n\r\n" + std::string(10000, 'c'));
    std::string chunked;
    // Each 777-byte piece gets its size in hex, so a full piece is written as 309 followed by
    // CRLF; the last piece is shorter.
    for (size_t at = 0; at < body.size(); at += 777) {
        const std::string piece = body.substr(at, 777);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    // A zero-size chunk with an empty trailer ends the body.
    chunked += "0\r\n\r\n";
    Socket s(sim->Port());
    s.Send("POST /service/upload?fmt=raw HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: TX_AUTH_TOKEN=" + token +
           "\r\nContent-Type: multipart/form-data; boundary=" + kClientBoundary +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
    const std::string response = s.ReadResponse();
    EXPECT_EQ(Body(response).rfind("200,'null','", 0), 0u) << response;
}

TEST_F(RawHttpTest, SeveralRequestsOnOneConnection) {
    Socket s(sim->Port());
    // Each response is read in full before the next request goes out, so the five requests and
    // replies alternate on one open connection.
    for (int i = 0; i < 5; ++i) {
        const std::string doc = Envelope("<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder name=\"k" +
                                             std::to_string(i) + "\" l=\"1\"/></CreateFolderRequest>",
                                         token);
        s.Send(
            "POST /service/soap/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Talvex Systems Client\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
            std::to_string(doc.size()) + "\r\n\r\n" + doc);
        const std::string response = s.ReadResponse();
        ASSERT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << i << response;
        Reply r(200, Body(response));
        EXPECT_EQ(r.Attr("//mail:folder", "name"), "k" + std::to_string(i));
    }
}

}  // namespace
}  // namespace SimTest
