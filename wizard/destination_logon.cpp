/*
 * Runs one connect-and-logon attempt and turns its result, or its exception, into a LogonOutcome.
 * Any outcome that keeps the user on the page is then mapped to a message text, caption key and
 * box type. The attempt works on a copy of the settings, so GetInfo's writes never reach the
 * shared ImportParams. On success, the page copies the outcome's fields itself.
 */
#include "wizard/destination_logon.h"

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/settings.h"
#include "core/show_message.h"
#include "rpc/mailbox.h"
#include "wizard/catalog_text.h"

namespace Talvex::Wizard {
namespace {

// Every occurrence of `from` in `text` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty pattern would match everywhere, and an equal replacement changes nothing, so both
    // return the text unchanged.
    if (from.empty() || from == to) return text;
    // Searching resumes after the inserted text, so a replacement that contains the pattern (for
    // example, "ab" by "xab") is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

LogonOutcome Logon(const DestinationInput& input, bool acceptInvalidCert, const ImportParams& settings) {
    // A private copy takes what GetInfo writes, so nothing the pages share
    // changes before the attempt has succeeded.
    ImportParams scratch = settings;
    scratch.adminMode = false;
    // Capabilities are zeroed, so the outcome reports only what this logon's GetInfo sets.
    scratch.adminCapable = scratch.domainAdminCapable = 0;
    Rpc::Endpoint endpoint;
    endpoint.host = input.host;
    endpoint.port = static_cast<uint16_t>(input.port);
    endpoint.useTls = input.secure;
    endpoint.acceptInvalidCert = acceptInvalidCert;
    endpoint.timeoutMs = static_cast<long>(ReadConnectTimeoutMs());
    Rpc::Mailbox mailbox(endpoint, scratch);

    LogonOutcome outcome;
    if (!mailbox.Logon(input.user, input.password)) {
        outcome.kind = LogonOutcome::Kind::Refused;
        return outcome;
    }
    outcome.quotaLeft = mailbox.QuotaLeft();
    outcome.accountName = mailbox.AccountName();
    outcome.domain = DomainOfAccount(outcome.accountName);
    outcome.adminCapable = scratch.adminCapable;
    outcome.domainAdminCapable = scratch.domainAdminCapable;
    outcome.serverVersion = scratch.serverVersion;
    outcome.serverMajorAbove7 = scratch.serverMajorAbove7;
    // The quota is checked first: -1 gives OutOfQuota even without a domain. An account "bob" with
    // quota 500 gives NoDomain.
    if (outcome.quotaLeft == -1) outcome.kind = LogonOutcome::Kind::OutOfQuota;
    else if (outcome.domain.empty()) outcome.kind = LogonOutcome::Kind::NoDomain;
    else outcome.kind = LogonOutcome::Kind::Ok;
    return outcome;
}

}  // namespace

std::string DomainOfAccount(const std::string& account) {
    const size_t at = account.find('@');
    // The first "@" splits the name, so "a@b@c" gives "b@c".
    return at == std::string::npos ? "" : account.substr(at + 1);
}

LogonOutcome AuthenticateUser(const DestinationInput& input, bool acceptInvalidCert, const ImportParams& settings) {
    LogonOutcome outcome;
    try {
        return Logon(input, acceptInvalidCert, settings);
    } catch (const Rpc::RpcException& e) {
        outcome.kind = LogonOutcome::Kind::Transport;
        outcome.transportError = e.Error();
        outcome.transportText = e.Text(true);
    } catch (const TalvexException& e) {
        outcome.kind = LogonOutcome::Kind::ServerFault;
        outcome.faultCode = e.Code();
        outcome.faultMessage = e.Message();
    } catch (...) {
        outcome.kind = LogonOutcome::Kind::Unexpected;
    }
    return outcome;
}

PageMessage LogonFailureMessage(const LogonOutcome& outcome, const DestinationInput& input, bool afterCertificateYes) {
    const std::string host = ShortenedForMessage(input.host);
    constexpr unsigned kError = Box::kOk | Box::kIconError;
    switch (outcome.kind) {
    case LogonOutcome::Kind::Refused: return {MessageCatalog::Text("ERR_AUTH_FAILED"), "ERR_AUTH_ERR", kError};
    case LogonOutcome::Kind::OutOfQuota:
        return {MessageCatalog::Text("ERR_OUTOF_QUOTA"), "ERR_SIZE_ERROR", Box::kOk | Box::kIconWarning};
    case LogonOutcome::Kind::NoDomain: return {MessageCatalog::Text("ERR_DETERMINE_DOMAIN"), "ERR_ERROR", kError};
    case LogonOutcome::Kind::Transport:
        // If the user already said Yes to the certificate, a further secure-channel failure shows
        // the shorter message without the transport text.
        if (outcome.transportError == kSecureChannelFailure && afterCertificateYes)
            return {TrFormat("ERR_CONN_FAILED_INFO", host, input.port), "ERR_CONN_FAILED", kError};
        return {TrFormat("ERR_CONN_FAILED_INFO2", host, input.port, outcome.transportText), "ERR_CONN_FAILED", kError};
    case LogonOutcome::Kind::ServerFault: {
        // The server's text may quote the user and host in full. Those are swapped for their
        // shortened forms, matching the shortened host shown in the other messages.
        std::string message = ReplaceAll(outcome.faultMessage, input.user, ShortenedForMessage(input.user));
        message = ReplaceAll(message, input.host, host);
        // Fault codes containing "service" get the service caption; all others get the
        // authentication caption.
        const bool service = outcome.faultCode.find("service") != std::string::npos;
        return {TrFormat("ERR_AUTH_UNABLE", outcome.faultCode, message), service ? "ERR_SERVICE_ERROR" : "ERR_AUTH_ERR",
                kError};
    }
    case LogonOutcome::Kind::Ok:
    // Ok never keeps the user on the page, so it shares the generic unexpected-error message.
    case LogonOutcome::Kind::Unexpected: break;
    }
    return {MessageCatalog::Text("ERR_UNEXPECTED"), "ERR_APP_EXCEPTION", kError};
}

}  // namespace Talvex::Wizard
