// One SOAP endpoint: the kept-alive HTTP connection, the session values sent
// in every authenticated header (AuthInfo), and "invoke": build the header,
// post, load the answer, raise its fault, pick up the refreshed session id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/import_params.h"
#include "platform/http/connection.h"
#include "rpc/request.h"
#include "rpc/response.h"

namespace Talvex::Rpc {

struct AuthInfo {
    std::string authToken;
    std::string sessionId;
    std::string lifetime;
    void Clear() { *this = AuthInfo(); }
};

struct Endpoint {
    std::string host;
    uint16_t port = 80;
    bool useTls = false;
    bool acceptInvalidCert = false;
    // Connect timeout; by default the "WConnectTimeout" setting read when
    // the connection is made.
    std::optional<long> timeoutMs = std::nullopt;
    // The longest a request may stall; by default the "ReadTimeoutSeconds" setting.
    std::optional<long> readTimeoutMs = std::nullopt;
};

// How often a request whose connection was reset is sent again, each time
// on a new connection, before the reset is given to the caller.
inline constexpr int kResetRetries = 2;

inline constexpr const char* kUserAgent = "Talvex Systems Client";
inline constexpr const char* kUserPath = "/service/soap/";
inline constexpr const char* kAdminPath = "/service/admin/soap/";

class RpcConnection {
public:
    // The administrator side always talks to the administrator endpoint and
    // reads answers with the admin prefix bound; the user side does so only
    // for an administrator import by a capable account.
    enum class Side { User, Administrator };

    RpcConnection(const Endpoint& endpoint, ImportParams& params, Side side = Side::User);

    // Posts the XML text and returns the answer. A connection reset is tried
    // again (kResetRetries times) when `replaySafe`. Throws RpcException
    // after saving the request as "<n>-RPCErrorRequest.xml" in the log
    // directory, secrets masked.
    Http::Response Send(const std::string& xml, bool replaySafe = true);

    // Sends `request` (with the session header when asked, acting on
    // `account` when given) and returns the answer; throws its fault.
    // An answer that is not a SOAP envelope (an HTML error page, a cut-off
    // or garbled document) is RpcException kInvalidServerResponse with a
    // detail that says what came back.
    Response Invoke(Request& request, bool withSession, const std::optional<std::string>& account);

    AuthInfo& Auth() { return auth_; }
    const AuthInfo& Auth() const { return auth_; }
    ImportParams& Params() const { return params_; }
    Http::Connection& Http() { return http_; }
    bool AdministratorNamespaces() const;

private:
    void SaveFailedRequest(const std::string& xml, const char* operation);

    ImportParams& params_;
    Side side_;
    Http::Connection http_;
    AuthInfo auth_;
};

// The number of request files written by this process so far.
int FailedRequestFileCount();

// A transport failure that a new connection may not meet again: the server
// or something on the way dropped the connection, nothing timed out.
bool IsConnectionReset(uint32_t transportError);
// Waits a little longer before each further retry.
void PauseBeforeRetry(int retry);
// What came back instead of a SOAP answer: status, type, why it is not one
// (with libxml2's line and column), and its start.
std::string DescribeNonSoapAnswer(const Http::Response& answer);

}  // namespace Talvex::Rpc
