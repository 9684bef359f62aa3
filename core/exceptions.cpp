/*
 * Turns server fault codes into typed exceptions through a table searched in order. Each row names
 * the throwing function and whether the message comes from the catalog or from the server's reason
 * text; codes without a row become a plain TalvexException. The file also names Win32 exception
 * codes and maps transport error numbers to a catalog key and English text, which
 * RpcException::Text formats and caches.
 */
#include "core/exceptions.h"

#include <strings.h>

#include <array>

#include "core/catalog.h"
#include "core/format.h"

namespace Talvex {
namespace {

enum class MessageSource { Catalog, Reason };

// Every raise function here throws, so a matching row ends ThrowForFault.
struct FaultRow {
    std::string_view code;
    void (*raise)(std::string message, std::string code);
    MessageSource source;
};

template <class E>
void Raise(std::string message, std::string code) {
    throw E(std::move(message), std::move(code));
}

// AuthExpired is built by its own factory, which takes only the message, so the code argument is
// dropped.
void RaiseAuthExpired(std::string message, std::string) {
    throw TalvexServiceException::AuthExpired(std::move(message));
}

using S = TalvexServiceException;
using A = TalvexAccountException;
using M = TalvexMailException;
// Short names keep each table row on one line; only the replication row takes its message from the
// reason.
constexpr auto C = MessageSource::Catalog;

// Searched in order; the first row whose code matches (ignoring case) wins.
const std::array kFaults = {
    FaultRow{"service.FAILURE", Raise<S::Failure>, C},
    FaultRow{"service.INVALID_REQUEST", Raise<S::InvalidRequest>, C},
    FaultRow{"service.UNKNOWN_DOCUMENT", Raise<S::UnknownDocument>, C},
    FaultRow{"service.PARSE_ERROR", Raise<S::ParseError>, C},
    FaultRow{"service.TEMPORARILY_UNAVAILABLE", Raise<S::TemporarilyUnavailable>, C},
    FaultRow{"service.PERM_DENIED", Raise<S::PermDenied>, C},
    FaultRow{"service.AUTH_REQUIRED", Raise<S::AuthRequired>, C},
    FaultRow{"service.AUTH_EXPIRED", RaiseAuthExpired, C},
    FaultRow{"service.WRONG_HOST", Raise<S::WrongHost>, C},
    FaultRow{"service.PROXY_ERROR", Raise<S::ProxyError>, C},
    FaultRow{"service.OPERATION_DENIED_ON_REPLSLAVE", Raise<S::OperationDeniedOnReplSlave>, MessageSource::Reason},
    FaultRow{"account.AUTH_FAILED", Raise<A::AuthFailed>, C},
    FaultRow{"account.CHANGE_PASSWORD", Raise<A::ChangePassword>, C},
    FaultRow{"account.PASSWORD_LOCKED", Raise<A::PasswordLocked>, C},
    FaultRow{"account.PASSWORD_CHANGE_TOO_SOON", Raise<A::PasswordChangeTooSoon>, C},
    FaultRow{"account.PASSWORD_RECENTLY_USED", Raise<A::PasswordRecentlyUsed>, C},
    FaultRow{"account.INVALID_PASSWORD", Raise<A::InvalidPassword>, C},
    FaultRow{"account.INVALID_ATTR_NAME", Raise<A::InvalidAttrName>, C},
    FaultRow{"account.INVALID_ATTR_VALUE", Raise<A::InvalidAttrValue>, C},
    FaultRow{"account.NO_SUCH_ACCOUNT", Raise<A::NoSuchAccount>, C},
    FaultRow{"account.NO_SUCH_DOMAIN", Raise<A::NoSuchDomain>, C},
    FaultRow{"account.NO_SUCH_COS", Raise<A::NoSuchCos>, C},
    FaultRow{"account.NO_SUCH_SERVER", Raise<A::NoSuchServer>, C},
    FaultRow{"account.NO_SUCH_DISTRIBUTION_LIST", Raise<A::NoSuchDistributionList>, C},
    FaultRow{"account.ACCOUNT_EXISTS", Raise<A::AccountExists>, C},
    FaultRow{"account.DOMAIN_EXISTS", Raise<A::DomainExists>, C},
    FaultRow{"account.DOMAIN_NOT_EMPTY", Raise<A::DomainNotEmpty>, C},
    FaultRow{"account.COS_EXISTS", Raise<A::CosExists>, C},
    FaultRow{"account.SERVER_EXISTS", Raise<A::ServerExists>, C},
    FaultRow{"account.DISTRIBUTION_LIST_EXISTS", Raise<A::DistributionListExists>, C},
    FaultRow{"account.MAINTENANCE_MODE", Raise<A::MaintenanceMode>, C},
    FaultRow{"mail.TOO_MANY_TAGS", Raise<M::TooManyTags>, C},
    FaultRow{"mail.INVALID_NAME", Raise<M::InvalidName>, C},
    FaultRow{"mail.ALREADY_EXISTS", Raise<M::FolderExists>, C},
};

// Sizes are compared first, so strncasecmp never reads past either view and a prefix never
// matches.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void ThrowForFault(const std::optional<std::string>& code, const std::optional<std::string>& reason) {
    // No code means no fault, and the call returns without throwing.
    if (!code) return;
    const std::string reasonText = reason.value_or(std::string());
    for (const FaultRow& row : kFaults) {
        if (!EqualsIgnoringCase(row.code, *code)) continue;
        // The catalog is keyed by the canonical spelling of the code.
        std::string message = row.source == MessageSource::Reason ? reasonText : MessageCatalog::Text(row.code);
        // Example: "SERVICE.perm_denied" matches the PERM_DENIED row. That throws PermDenied with
        // the catalog text for "service.PERM_DENIED", with that canonical spelling as the code
        // rather than the server's.
        row.raise(std::move(message), std::string(row.code));
    }
    // Reached only when no row matched. The message is the reason (empty when there is none) and
    // the code is passed as received.
    throw TalvexException(reasonText, *code);
}

// Picks the text from the code, falling back to "Win32 exception", and delegates to the
// constructor that takes a text.
txwin32_exception::txwin32_exception(uint32_t code, const void* address)
    : txwin32_exception(code == 0xC0000005u                          ? "Access violation"
                        : code == 0xC000008Eu || code == 0xC0000094u ? "Division by zero"
                                                                     : "Win32 exception",
                        code, address) {}

// Passes the access-violation code itself, so this exception carries the same code and text as a
// txwin32_exception built from that code.
txaccess_violation::txaccess_violation(const void* address)
    : txwin32_exception("Access violation", 0xC0000005u, address) {}

namespace Rpc {
namespace {

// Each entry pairs a transport error number with a catalog key and the English text used when no
// localized text is wanted.
constexpr std::array<std::pair<uint32_t, TransportErrorText>, 15> kTransportErrors = {{
    {12002, {"ERR_WINHTTP_TIMEOUT", "The request has timed out."}},
    {12004, {"ERR_WINHTTP_INTERNAL_ERROR", "An internal WinHttp error has occurred."}},
    {12005, {"ERR_WINHTTP_INVALID_URL", "The URL is invalid."}},
    {12006, {"ERR_WINHTTP_UNRECOGNIZED_SCHEME", "The URL specified a scheme other than \"http:\" or \"https:\"."}},
    {12007, {"ERR_WINHTTP_NAME_NOT_RESOLVED", "The server name could not be resolved."}},
    {12012, {"ERR_WINHTTP_SHUTDOWN", "The WinHTTP function support is being shut down or unloaded."}},
    {12015, {"ERR_WINHTTP_LOGIN_FAILURE", "The WinHttp login attempt failed."}},
    {12017, {"ERR_WINHTTP_OPERATION_CANCELLED", "The WinHttp operation was canceled"}},
    {12018, {"ERR_WINHTTP_INCORRECT_HANDLE_TYPE", "The type of handle supplied is incorrect for this operation."}},
    {12019,
     {"ERR_WINHTTP_INCORRECT_HANDLE_STATE",
      "The requested operation cannot be carried out because the handle supplied is not in "
      "the correct state."}},
    {12029, {"ERR_WINHTTP_CANNOT_CONNECT", "Unable to connect."}},
    {12030,
     {"ERR_WINHTTP_CONNECTION_ERROR",
      "The connection with the server has been reset or terminated, or an incompatible SSL "
      "protocol was encountered."}},
    {12152,
     {"ERR_WINHTTP_INVALID_SERVER_RESPONSE",
      "The server response could not be parsed.  The server may require a secure channel."}},
    {12175,
     {"ERR_WINHTTP_SECURE_FAILURE",
      "One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by "
      "the server."}},
    {12184, {"ERR_WINHTTP_RESPONSE_DRAIN_OVERFLOW", "The response exceeds an internal WinHTTP size limit."}},
}};

}  // namespace

// Scans the 15 entries in turn; a number not listed gives nullopt.
std::optional<TransportErrorText> FindTransportError(uint32_t error) {
    for (const auto& [number, text] : kTransportErrors)
        if (number == error) return text;
    return std::nullopt;
}

const std::string& RpcException::Text(bool localized) const {
    // Localized and English texts are cached separately, each built on its first request, and the
    // returned reference points into that cache.
    std::optional<std::string>& cache = localized ? localized_ : english_;
    if (!cache) {
        // Known errors take their localized text from the catalog by key, which shows the key
        // itself when the catalog has no entry.
        if (auto known = FindTransportError(error_))
            cache = localized ? MessageCatalog::Text(known->key) : std::string(known->english);
        else cache = Format("Unknown Error %x", error_);
        // A non-empty detail is appended in parentheses, as in "Unable to connect. (detail)".
        if (!detail_.empty()) *cache += " (" + detail_ + ")";
    }
    return *cache;
}

}  // namespace Rpc
}  // namespace Talvex
