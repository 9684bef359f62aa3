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
    // Connect, send and receive timeout; by default the "WConnectTimeout"
    // setting read when the connection is made.
    std::optional<long> timeoutMs = std::nullopt;
};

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

    // Posts the XML text and returns the answer's body. Throws RpcException
    // after saving the request as "<n>-RPCErrorRequest.xml" in the log
    // directory, secrets masked.
    std::string Send(const std::string& xml);

    // Sends `request` (with the session header when asked, acting on
    // `account` when given) and returns the answer; throws its fault.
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

}  // namespace Talvex::Rpc
