/*
 * Sends SOAP requests over one kept-alive HTTP connection and turns transport failures and
 * non-SOAP answers into RpcException. Invoke puts the session values from auth_ into the request,
 * serializes it and calls Send, which posts to the user or admin path and resends after a
 * connection reset. Invoke then parses the body with the matching namespace set, raises any fault
 * and keeps a new session id in auth_. Failed requests are saved with secrets masked, under
 * numbers shared by every connection in the process.
 */
#include "rpc/rpc_connection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/exceptions.h"
#include "core/import_log.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/xml/node.h"
#include "platform/xml/xpath.h"

namespace Talvex::Rpc {
namespace {

// Atomic, so connections on different threads each get their own file number.
std::atomic<int> gFailedRequestFiles{0};

// Errors met while waiting for the answer are reported as the receive step, and all others as the
// send step.
const char* OperationOf(uint32_t error) {
    switch (error) {
    case Http::kTimeout:
    case Http::kConnectionError:
    case Http::kInvalidServerResponse: return "WinHttpReceiveResponse";
    default: return "WinHttpSendRequest";
    }
}

}  // namespace

bool IsConnectionReset(uint32_t transportError) { return transportError == Http::kConnectionError; }

// Waits 200 ms before the first resend and 400 ms before the second.
void PauseBeforeRetry(int retry) { std::this_thread::sleep_for(std::chrono::milliseconds(200 * (retry + 1))); }

std::string DescribeNonSoapAnswer(const Http::Response& answer) {
    std::string what = Format("HTTP %d", static_cast<int>(answer.status));
    if (!answer.contentType.empty()) what += ", " + answer.contentType;
    if (answer.body.empty()) return what + ", no content";
    Xml::Document::ParseError error;
    // Parsed a second time only to get libxml2's error position and to tell malformed XML from XML
    // of the wrong shape.
    if (Xml::Document::Parse(answer.body, error).Empty())
        what += Format(", not well-formed XML (line %d, column %d: %s)", error.line, error.column, error.reason);
    else what += ", an XML document that is not a SOAP envelope";
    // The start of it, printable characters only, tells an HTML page or a proxy's notice at a glance.
    std::string start;
    for (char c : answer.body.substr(0, 80)) start += (c >= 0x20 && c < 0x7F) ? c : ' ';
    return what + ": \"" + start + (answer.body.size() > 80 ? "...\"" : "\"");
}

int FailedRequestFileCount() { return gFailedRequestFiles.load(); }

// Timeouts missing from the endpoint come from the settings as they stand when the connection is
// built.
RpcConnection::RpcConnection(const Endpoint& endpoint, ImportParams& params, Side side)
    : params_(params),
      side_(side),
      http_(Http::ConnectionOptions{endpoint.host, endpoint.port, endpoint.useTls, endpoint.acceptInvalidCert,
                                    endpoint.timeoutMs.value_or(static_cast<long>(ReadConnectTimeoutMs())),
                                    endpoint.readTimeoutMs.value_or(static_cast<long>(ReadReadTimeoutMs())),
                                    kUserAgent}) {}

bool RpcConnection::AdministratorNamespaces() const {
    return side_ == Side::Administrator || params_.AdminConnection();
}

Http::Response RpcConnection::Send(const std::string& xml, bool replaySafe) {
    const char* path = AdministratorNamespaces() ? kAdminPath : kUserPath;
    // At most kResetRetries + 1 posts: only a reset on a replay-safe request is sent again, and
    // every other failure saves the request and throws at once.
    for (int retry = 0;; ++retry) {
        try {
            return http_.Post(path, {"Content-Type: application/soap+xml; charset=utf-8"}, xml);
        } catch (const Http::TransportError& e) {
            LogMessage("RPC Error: %s (%u)", e.what(), e.Number());
            // libcurl drops a connection that failed; the next request opens a new one.
            if (IsConnectionReset(e.Number()) && replaySafe && retry < kResetRetries) {
                LogMessage("**INFO** The connection was reset; sending the request again (%d of %d)", retry + 1,
                           kResetRetries);
                PauseBeforeRetry(retry);
                continue;
            }
            SaveFailedRequest(xml, OperationOf(e.Number()));
            // libcurl's words add to the catalog's text only where that text is vague.
            throw RpcException(e.Number(), e.Number() == Http::kInvalidServerResponse ? e.what() : "");
        }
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
    // No namespace bindings are needed: local-name() finds password and authToken elements at any
    // depth under any prefix.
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

    // Read once so the answer is parsed with the namespace set that matches the path Send chose.
    const bool admin = AdministratorNamespaces();
    const std::string xml = request.Serialize();
    const Http::Response raw = Send(xml, request.ReplaySafe());
    Response response(raw.body, admin);
    // Text that is not XML parses to an empty document, so this one check catches garbage and
    // envelope-less XML alike.
    if (!response.First("/soap:Envelope")) {
        const std::string what = DescribeNonSoapAnswer(raw);
        LogMessage("RPC Error: the server's answer is not a SOAP message: %s", what);
        SaveFailedRequest(xml, "WinHttpReceiveResponse");
        throw RpcException(Http::kInvalidServerResponse, what);
    }
    // A fault throws before the session id is read, so auth_ keeps its old id after a failed call.
    response.ThrowIfFault();
    // Only a user-side connection using admin namespaces reads admin:sessionId, while the
    // administrator side reads account:sessionId. An answer with no id leaves auth_.sessionId
    // unchanged.
    const bool adminSessionId = admin && side_ == Side::User;
    if (auto session = response.Text(adminSessionId ? "//admin:sessionId" : "//account:sessionId"))
        auth_.sessionId = *session;
    return response;
}

}  // namespace Talvex::Rpc
