/*
 * Runs the administrator side over one RpcConnection. Logon stores the token, lifetime and session
 * id in the connection's AuthInfo. After that, GetAccount and PublicServiceHost send lookups whose
 * answers ReadAccount and ReadPublicServiceHost parse. One process-wide session lives in gSession,
 * guarded by gSessionLock.
 */
#include "rpc/admin_session.h"

#include <mutex>

#include "core/log.h"
#include "platform/xml/node.h"
#include "rpc/account_info.h"

namespace Talvex::Rpc {
namespace {

std::mutex gSessionLock;
// A pointer handed out by Current stays valid only until the next Create or Destroy, since both
// reset this owner.
std::unique_ptr<AdminSession> gSession;

}  // namespace

AdminSession::AdminSession(const Endpoint& endpoint, ImportParams& params)
    : params_(params), connection_(endpoint, params, RpcConnection::Side::Administrator) {}

bool AdminSession::Logon(const std::string& user, const std::string& password) {
    AdminAuthRequest request(user, password);
    Response answer = connection_.Invoke(request, false, std::nullopt);
    AuthInfo& auth = connection_.Auth();
    // Clearing before filling means a logon without a token leaves empty fields, not the previous
    // session's values.
    auth.Clear();
    auth.authToken = answer.Text("//admin:authToken").value_or("");
    auth.lifetime = answer.Text("//admin:lifetime").value_or("");
    auth.sessionId = answer.Text("//admin:sessionId").value_or("");
    // GetInfo runs whether or not a token came back; it fills params_ and accountName_, while the
    // return value depends on the token alone.
    GetInfo(connection_, params_, accountName_);
    return !auth.authToken.empty();
}

std::unique_ptr<Admin::Account> ReadAccount(const Response& answer) {
    auto account = std::make_unique<Admin::Account>();
    // The * step accepts any response element under Body that wraps admin:account.
    account->name = answer.Attribute("/soap:Envelope/soap:Body/*/admin:account", "name").value_or("");
    account->id = answer.Attribute("/soap:Envelope/soap:Body/*/admin:account", "id").value_or("");
    if (auto nodes = answer.Select("/soap:Envelope/soap:Body/*/admin:account/admin:a")) {
        for (xmlNodePtr node : *nodes) {
            const std::string key = Xml::GetAttribute(node, "n").value_or("");
            // An attribute element with no children is logged and left out of the map rather than
            // stored as empty; a repeated name keeps its last value.
            if (!node->children) {
                LogMessage("Unable to fetch value for %s", key);
                continue;
            }
            account->attributes[key] = Xml::NodeText(node);
        }
    }
    return account;
}

std::string ReadPublicServiceHost(const Response& answer) {
    std::string host;
    if (auto nodes = answer.Select("/soap:Envelope/soap:Body/*/admin:domain/admin:a"))
        for (xmlNodePtr node : *nodes)
            if (Xml::GetAttribute(node, "n") == "talvexPublicServiceHostname") host = Xml::NodeText(node);
    return host;
}

std::unique_ptr<Admin::Account> AdminSession::GetAccount(const std::string& name) {
    GetAccountRequest request(name);
    return ReadAccount(connection_.Invoke(request, true, std::nullopt));
}

std::string AdminSession::PublicServiceHost(const std::string& domain) {
    GetDomainRequest request(domain);
    return ReadPublicServiceHost(connection_.Invoke(request, true, std::nullopt));
}

AdminSession& AdminSession::Create(const Endpoint& endpoint, ImportParams& params) {
    std::lock_guard lock(gSessionLock);
    // Resetting first destroys the old session and its connection before the new one is built.
    gSession.reset();
    gSession = std::make_unique<AdminSession>(endpoint, params);
    return *gSession;
}

AdminSession* AdminSession::Current() {
    std::lock_guard lock(gSessionLock);
    return gSession.get();
}

void AdminSession::Destroy() {
    std::lock_guard lock(gSessionLock);
    gSession.reset();
}

}  // namespace Talvex::Rpc
