#include "rpc/rpc_connection.h"

#include <atomic>

#include "core/exceptions.h"
#include "core/import_log.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/xml/node.h"
#include "platform/xml/xpath.h"

namespace Talvex::Rpc {
namespace {

std::atomic<int> gFailedRequestFiles{0};

const char* OperationOf(uint32_t error) {
    switch (error) {
    case Http::kTimeout:
    case Http::kConnectionError:
    case Http::kInvalidServerResponse: return "WinHttpReceiveResponse";
    default: return "WinHttpSendRequest";
    }
}

}  // namespace

int FailedRequestFileCount() { return gFailedRequestFiles.load(); }

RpcConnection::RpcConnection(const Endpoint& endpoint, ImportParams& params, Side side)
    : params_(params),
      side_(side),
      http_(Http::ConnectionOptions{endpoint.host, endpoint.port, endpoint.useTls, endpoint.acceptInvalidCert,
                                    endpoint.timeoutMs.value_or(static_cast<long>(ReadConnectTimeoutMs())),
                                    kUserAgent}) {}

bool RpcConnection::AdministratorNamespaces() const {
    return side_ == Side::Administrator || params_.AdminConnection();
}

std::string RpcConnection::Send(const std::string& xml) {
    const char* path = AdministratorNamespaces() ? kAdminPath : kUserPath;
    try {
        return http_.Post(path, {"Content-Type: application/soap+xml; charset=utf-8"}, xml).body;
    } catch (const Http::TransportError& e) {
        LogMessage("RPC Error: %s (%u)", e.what(), e.Number());
        SaveFailedRequest(xml, OperationOf(e.Number()));
        throw RpcException(e.Number());
    }
}

// Passwords and authentication tokens are replaced before the request
// touches the disk.
void RpcConnection::SaveFailedRequest(const std::string& xml, const char* operation) {
    if (params_.logDirectory.empty()) return;
    const int number = ++gFailedRequestFiles;
    const std::string path = Format("%s/%d-RPCErrorRequest.xml", DumpDirectory(params_), number);
    LogMessage("RPC Error:- %s failed. The RPC request is logged as %s", operation, path);
    Xml::Document copy = Xml::Document::Parse(xml);
    if (copy.Empty()) return;
    const Xml::XPath query(copy, {});
    for (const char* secret : {"password", "authToken"})
        if (auto nodes = query.Select(Format("//*[local-name()='%s']", secret)))
            for (xmlNodePtr node : *nodes) Xml::SetText(node, "*******");
    copy.SaveToFile(path);
}

Response RpcConnection::Invoke(Request& request, bool withSession, const std::optional<std::string>& account) {
    if (withSession) {
        request.SetSessionId(auth_.sessionId);
        request.SetAuthToken(auth_.authToken);
    }
    if (account) request.SetTargetAccount(*account);

    const bool admin = AdministratorNamespaces();
    Response response(Send(request.Serialize()), admin);
    response.ThrowIfFault();
    const bool adminSessionId = admin && side_ == Side::User;
    if (auto session = response.Text(adminSessionId ? "//admin:sessionId" : "//account:sessionId"))
        auth_.sessionId = *session;
    return response;
}

}  // namespace Talvex::Rpc
