// The administrator side: logon with an administrator account, account and
// domain lookups. At most one session exists per process.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/import_params.h"
#include "rpc/rpc_connection.h"

namespace Talvex::Admin {

class Account {
public:
    virtual ~Account() = default;
    std::string name;
    std::string id;
    std::map<std::string, std::string> attributes;
};

class Resource : public Account {};

class Server {
public:
    virtual ~Server() = default;
    std::string name;
    std::string id;
    std::map<std::string, std::string> attributes;
};

}  // namespace Talvex::Admin

namespace Talvex::Rpc {

// Readers of the answers to GetAccountRequest and GetDomainRequest.
std::unique_ptr<Admin::Account> ReadAccount(const Response& answer);
std::string ReadPublicServiceHost(const Response& answer);

class AdminSession {
public:
    AdminSession(const Endpoint& endpoint, ImportParams& params = GetImportParams());

    // Administrator AuthRequest, then the administrator-side GetInfo; true
    // when the server returned a token.
    bool Logon(const std::string& user, const std::string& password);
    std::unique_ptr<Admin::Account> GetAccount(const std::string& name);
    // The domain's public service host name; empty when it has none.
    std::string PublicServiceHost(const std::string& domain);

    const std::string& AccountName() const { return accountName_; }
    RpcConnection& Connection() { return connection_; }

    // The process-wide session: Create replaces the previous one.
    static AdminSession& Create(const Endpoint& endpoint, ImportParams& params = GetImportParams());
    static AdminSession* Current();
    static void Destroy();

private:
    ImportParams& params_;
    RpcConnection connection_;
    std::string accountName_;
};

}  // namespace Talvex::Rpc
