/*
 * Checks one Import element's accounts against the server before any PST is read. VerifyAccount
 * clears the per-element fields and runs CheckUserAccount, which logs on as the user and reads the
 * quota and the domain. It then checks the right to import into the target, completes a target
 * name that has no domain, and in admin mode calls CheckTargetAsAdmin, which logs on through
 * AdminLogon and looks the target up. ImportParams is the shared state: it supplies the host,
 * ports, TLS flags and credentials, and receives quotaLeft, targetDomain, targetAccount,
 * serviceHost and adminAcceptInvalidCert. Every failure path shows a message box or logs before
 * returning false.
 */
#include "app/account_check.h"

#include <map>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/show_message.h"
#include "rpc/admin_session.h"
#include "rpc/mailbox.h"

namespace Talvex::App {
namespace {

// Compared with RpcException::Error(). The user check stops on it, while the admin logon offers
// one retry that accepts the certificate.
constexpr uint32_t kSecureChannelFailure = 12175;

std::string Text(const char* key) { return MessageCatalog::Text(key); }

// `text` arrives already resolved, but `caption` is a catalog key resolved here. The default is a
// warning with an OK button, and the quota failure passes a plain OK.
void Show(const std::string& text, const char* caption, unsigned type = Box::kOk | Box::kIconWarning) {
    ShowMessage(nullptr, text, Text(caption), type);
}

std::string DomainOf(const std::string& account) {
    size_t at = account.find('@');
    return at == std::string::npos ? "" : account.substr(at + 1);
}

// The port is narrowed to uint16_t, and the connect timeout is read from settings on every call.
Rpc::Endpoint MakeEndpoint(const std::string& host, int port, bool tls, bool acceptInvalid) {
    Rpc::Endpoint endpoint;
    endpoint.host = host;
    endpoint.port = static_cast<uint16_t>(port);
    endpoint.useTls = tls;
    endpoint.acceptInvalidCert = acceptInvalid;
    endpoint.timeoutMs = static_cast<long>(ReadConnectTimeoutMs());
    return endpoint;
}

// Steps on the user connection: logon, quota, domain.
bool CheckUserAccount(ImportParams& params) {
    try {
        Rpc::Mailbox mailbox(
            MakeEndpoint(params.serverHost, params.serverPort, params.useSsl, params.acceptInvalidCert), params);
        if (!mailbox.Logon(params.authAccount, params.password)) {
            Show(Text("ERR_AUTH_FAILED"), "ERR_INVALID_CREDS");
            return false;
        }
        // Only -1 is refused. Any other value, 0 included, is stored, and ImportPst treats 0 as no
        // quota warning.
        if (mailbox.QuotaLeft() == -1) {
            Show(Text("ERR_OUTOF_QUOTA"), "ERR_SIZE_ERROR", Box::kOk);
            return false;
        }
        params.quotaLeft = mailbox.QuotaLeft();
        // The domain comes from the name the server reports for the logged-on account, not from
        // what was typed.
        params.targetDomain = DomainOf(mailbox.AccountName());
        if (params.targetDomain.empty()) {
            Show(Text("ERR_DETERMINE_DOMAIN"), "ERR_ERROR");
            return false;
        }
        return true;
    } catch (const Rpc::RpcException& e) {
        // For the user connection this error ends the check with no retry. Other RPC errors show
        // the host, port and error text.
        if (e.Error() == kSecureChannelFailure) Show(Text("ERR_IMPORT_HALTED"), "ERR_ERROR");
        else
            Show(Format(Text("ERR_CONN_FAILED_INFO2"), params.serverHost, params.serverPort, e.Text(true)),
                 "ERR_CONN_FAILED");
    } catch (const TalvexAccountException::AuthFailed& e) {
        Show(Format(Text("ERR_AUTH_UNABLE"), e.Message(), e.Code()), "ERR_AUTH_ERR");
    } catch (...) {
        Show(Text("ERR_UNEXPECTED"), "ERR_APP_EXCEPTION");
    }
    return false;
}

// Administrator logon; one more try accepting the certificate when it was the obstacle.
bool AdminLogon(ImportParams& params, Rpc::AdminSession*& session) {
    // Runs at most twice: attempt 0 may `continue` once with the certificate accepted, and every
    // other path returns.
    for (int attempt = 0;; ++attempt) {
        try {
            // `session` is the caller's out-parameter and is set before Logon, so
            // CheckTargetAsAdmin can use it after a successful return.
            session = &Rpc::AdminSession::Create(
                MakeEndpoint(params.serverHost, params.adminPort, params.adminSsl, params.adminAcceptInvalidCert),
                params);
            if (!session->Logon(params.authAccount, params.password)) {
                Show(Text("ERR_AUTH_FAILED"), "ERR_INVALID_CREDS");
                return false;
            }
            return true;
        } catch (const Rpc::RpcException& e) {
            // The user is asked only on the first attempt and only if invalid certificates were
            // not already accepted. Answering No returns false with no further message.
            if (e.Error() == kSecureChannelFailure && attempt == 0 && !params.adminAcceptInvalidCert) {
                int answer = ShowMessage(nullptr, Format(Text("ERR_INVALID_CERT_CONT"), e.Text(true)),
                                         Text("ERR_INVALID_CERT"), Box::kYesNo | Box::kIconWarning);
                if (answer != kIdYes) return false;
                // Stored in params, so the retry's MakeEndpoint builds an endpoint that accepts
                // the certificate.
                params.adminAcceptInvalidCert = true;
                continue;
            }
            if (e.Error() == kSecureChannelFailure) {
                // The failure persisted even on the retry, so the flag is cleared again and a
                // message without the error text is shown.
                params.adminAcceptInvalidCert = false;
                Show(Format(Text("ERR_CONN_FAILED_INFO"), params.serverHost, params.adminPort), "ERR_CONN_FAILED");
            } else {
                Show(Format(Text("ERR_CONN_FAILED_INFO2"), params.serverHost, params.adminPort, e.Text(true)),
                     "ERR_CONN_FAILED");
            }
        } catch (const TalvexAccountException::AuthFailed& e) {
            Show(Format(Text("ERR_AUTH_UNABLE"), e.Message(), e.Code()), "ERR_AUTH_ERR");
        } catch (...) {
            Show(Text("ERR_UNEXPECTED"), "ERR_APP_EXCEPTION");
        }
        return false;
    }
}

}  // namespace

bool CheckTargetAsAdmin(ImportParams& params) {
    Rpc::AdminSession* session = nullptr;
    if (!AdminLogon(params, session)) return false;
    try {
        // The account may come back empty, in which case the domain must come from the typed name.
        auto account = session->GetAccount(params.targetAccount);
        std::string domain = DomainOf(params.targetAccount);
        if (domain.empty() && account) {
            // A name typed without its domain becomes the server's full name.
            domain = DomainOf(account->name);
            if (!domain.empty()) params.targetAccount = account->name;
        }
        if (domain.empty()) {
            Show(Text("ERR_DETERMINE_DOMAIN"), "ERR_ERROR");
            return false;
        }
        params.targetDomain = domain;
        // serviceHost is set only here; VerifyAccount clears it first.
        params.serviceHost = session->PublicServiceHost(domain);
        return true;
    } catch (const TalvexAccountException::NoSuchAccount&) {
        Show(Format(Text("ERR_NO_SUCH_ACCOUNT2"), params.targetAccount), "ERR_NO_SUCH_ACCOUNT",
             Box::kOk | Box::kIconError);
    } catch (const TalvexException& e) {
        // Only this exact code and message pair gets the short permission text. Anything else
        // shows the code and message.
        if (e.Code() == "service.PERM_DENIED" && e.Message() == "permission denied: can not access account")
            Show(Text("ERR_PERMISSION"), "ERR_VERIFY_ACCT");
        else Show(Format(Text("ERR_VERIFY_ACCT2"), e.Code(), e.Message()), "ERR_VERIFY_ACCT");
    } catch (const Rpc::RpcException& e) {
        Show(Format(Text("ERR_VERIFY_ACCTNWK"), e.Text(true)), "ERR_VERIFY_ACCT");
    } catch (...) {
        Show(Text("ERR_UNEXPECTED"), "ERR_APP_EXCEPTION");
    }
    return false;
}

bool VerifyAccount(ImportParams& params) {
    // What an earlier Import element's account could do says nothing about this one.
    params.adminCapable = 0;
    params.domainAdminCapable = 0;
    params.serviceHost.clear();
    params.quotaLeft = 0;
    // CheckUserAccount has filled the targetDomain used below.
    if (!CheckUserAccount(params)) return false;

    const bool capable = params.adminCapable != 0 || params.domainAdminCapable != 0;
    // Without either admin flag, only an import into one's own account passes, by exact string
    // comparison. A refusal is only logged.
    if (!capable && params.authAccount != params.targetAccount) {
        LogMessage("%s does not have rights to import PST into %s's account", params.authAccount, params.targetAccount);
        return false;
    }
    if (params.targetAccount.find('@') == std::string::npos) {
        const std::string previous = params.targetAccount;
        params.targetAccount += "@" + params.targetDomain;
        std::multimap<std::string, std::string> paired;
        for (const auto& [account, address] : params.organizerAddresses)
            paired.emplace(account == previous ? params.targetAccount : account, address);
        params.organizerAddresses = std::move(paired);
    }
    // Outside this case the check succeeds with serviceHost left empty.
    if (capable && params.adminMode) return CheckTargetAsAdmin(params);
    return true;
}

}  // namespace Talvex::App
