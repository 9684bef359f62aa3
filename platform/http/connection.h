// An HTTP/1.1 client connection to one host: one libcurl handle kept for the
// life of the object so that calls reuse the same TCP/TLS connection.
// Certificates are checked unless the caller accepts invalid ones. Every
// transport failure is thrown as TransportError; HTTP status codes are
// returned, not judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/transport_error.h"

namespace Talvex::Http {

struct ConnectionOptions {
    std::string host;
    uint16_t port = 80;
    bool useTls = false;
    bool acceptInvalidCert = false;
    // Connect timeout.
    long timeoutMs = 900000;
    // The longest a request may go without a byte sent or received: a server
    // that takes the request and never answers ends in a timeout error
    // instead of holding the import. Whole seconds; at least one.
    long readTimeoutMs = 120000;
    std::string userAgent;
};

struct Response {
    long status = 0;
    std::string contentType;  // as the server sent it; empty when it sent none
    std::string body;
    // The body was longer than the caller's limit; `body` holds its start.
    bool truncated = false;
};

// Produces the next bytes of a streamed request body into `buffer` (at most
// `capacity`); returns the count, 0 at the end. Throwing aborts the request.
using BodySource = std::function<size_t(char* buffer, size_t capacity)>;

class Connection {
public:
    explicit Connection(ConnectionOptions options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionOptions& Options() const { return options_; }

    // POSTs `body` to `path`. `headers` are complete header lines.
    Response Post(std::string_view path, const std::vector<std::string>& headers, std::string_view body,
                  size_t maxResponseBytes = SIZE_MAX);

    // POSTs a body of exactly `contentLength` bytes pulled from `source`.
    Response PostStream(std::string_view path, const std::vector<std::string>& headers, uint64_t contentLength,
                        const BodySource& source, size_t maxResponseBytes = SIZE_MAX);

private:
    Response Perform(std::string_view path, const std::vector<std::string>& headers, uint64_t contentLength,
                     const BodySource& source, size_t maxResponseBytes);

    std::optional<std::string> urlPath_;  // the path of the URL the handle holds

    ConnectionOptions options_;
    void* curl_;
};

}  // namespace Talvex::Http
