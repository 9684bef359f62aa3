// The destination page's connection and logon, apart from the page: one
// attempt (run off the user-interface thread, it touches no widget and no
// shared record), and the message each outcome shows. The page strings the
// two together with the certificate question in between.
#pragma once

#include <cstdint>
#include <string>

#include "core/import_params.h"

namespace Talvex::Wizard {

struct DestinationInput {
    std::string host;
    int port = kDefaultServerPort;
    bool secure = false;
    std::string user;
    std::string password;
};

struct LogonOutcome {
    enum class Kind { Ok, Refused, OutOfQuota, NoDomain, Transport, ServerFault, Unexpected };
    Kind kind = Kind::Unexpected;
    uint32_t transportError = 0;  // Kind::Transport: the transport error number
    std::string transportText;    // its text in the user's language
    std::string faultCode;        // Kind::ServerFault
    std::string faultMessage;
    // Kind::Ok: what the server said about the account.
    std::string accountName;
    std::string domain;
    int64_t quotaLeft = 0;
    int adminCapable = 0;
    int domainAdminCapable = 0;
    std::string serverVersion;
    bool serverMajorAbove7 = false;
};

// The transport error of a certificate the client did not accept.
inline constexpr uint32_t kSecureChannelFailure = 12175;

// Connects to input.host:input.port and logs the user on (AuthRequest, then
// GetInfo). `settings` gives the log directory and tuning values; it is read,
// never written.
LogonOutcome AuthenticateUser(const DestinationInput& input, bool acceptInvalidCert, const ImportParams& settings);

// The message box for an outcome that keeps the user on the page.
struct PageMessage {
    std::string text;
    const char* captionKey = "";
    unsigned boxType = 0;
};
// `afterCertificateYes`: the user already accepted the certificate once.
PageMessage LogonFailureMessage(const LogonOutcome& outcome, const DestinationInput& input, bool afterCertificateYes);

// The text after "@" of an account name ("" when it has none).
std::string DomainOfAccount(const std::string& account);

}  // namespace Talvex::Wizard
