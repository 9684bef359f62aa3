/*
 * Wraps one libldap handle. Connect initialises it from the URL's host part, sets the protocol
 * version, timeouts and no referrals, then binds before it settles the search base. Every failure
 * becomes a Result through Failure, which appends the server's diagnostic message. FindFirstValue
 * then runs one subtree search per call under the stored base, and the destructor unbinds, which
 * also releases the handle.
 */
#include "platform/directory/ldap_directory.h"

#include <ldap.h>

#include <sys/time.h>

namespace Talvex::Directory {
namespace {

constexpr int kConnectTimeoutSeconds = 10;
constexpr int kOperationTimeoutSeconds = 60;

// These three codes mean the transport is gone rather than a refusal. They pick ServerDown over
// other statuses and stop the anonymous fallback after a failed EXTERNAL bind.
bool IsConnectionLoss(int code) {
    return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT;
}

// The text is libldap's message for the code, plus the server's diagnostic in parentheses when it
// has a non-empty one. ld is null when ldap_initialize itself failed, and then only the code's
// message is used.
Result Failure(LDAP* ld, Status status, int code) {
    Result r{status, code, ldap_err2string(code)};
    char* diagnostic = nullptr;
    if (ld != nullptr && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic != nullptr) {
        if (diagnostic[0] != '\0') r.text += std::string(" (") + diagnostic + ")";
        ldap_memfree(diagnostic);
    }
    return r;
}

// Codes that mean the server judged the identity become InvalidCredentials. Lost connections
// become ServerDown and everything else becomes Failed.
Result BindFailure(LDAP* ld, int code) {
    if (IsConnectionLoss(code)) return Failure(ld, Status::ServerDown, code);
    switch (code) {
    case LDAP_INVALID_CREDENTIALS:
    case LDAP_INVALID_DN_SYNTAX:
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_UNWILLING_TO_PERFORM:  // e.g. a user name with an empty password
        return Failure(ld, Status::InvalidCredentials, code);
    default: return Failure(ld, Status::Failed, code);
    }
}

int SimpleBind(LDAP* ld, const std::string& user, const std::string& password) {
    // berval's field is non-const, hence the cast. It points at the caller's password bytes for
    // the length of this synchronous call.
    berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    return ldap_sasl_bind_s(ld, user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

int ExternalBind(LDAP* ld) {
    // An empty initial response ("the identity you already know", i.e. the
    // client certificate); a null one would make the server ask for it again.
    char nothing[] = "";
    berval empty{0, nothing};
    return ldap_sasl_bind_s(ld, nullptr, "EXTERNAL", &empty, nullptr, nullptr, nullptr);
}

// Frees the search answer on every return path, whatever the search's result code was.
struct MessageHolder {
    LDAPMessage* msg = nullptr;
    ~MessageHolder() {
        if (msg != nullptr) ldap_msgfree(msg);
    }
};

// Copies by length because values are not NUL-terminated. A missing attribute, an attribute
// without values and an empty first value all give an empty string.
std::string FirstValue(LDAP* ld, LDAPMessage* entry, const char* attribute) {
    berval** values = ldap_get_values_len(ld, entry, attribute);
    if (values == nullptr) return {};
    std::string value;
    if (values[0] != nullptr) value.assign(values[0]->bv_val, values[0]->bv_len);
    ldap_value_free_len(values);
    return value;
}

}  // namespace

std::unique_ptr<LdapDirectory> LdapDirectory::Connect(const ServerUrl& server, const Credentials& credentials,
                                                      Result& result) {
    LDAP* ld = nullptr;
    int rc = ldap_initialize(&ld, server.hostUrl.c_str());
    if (rc != LDAP_SUCCESS) {
        result = Failure(nullptr, Status::Failed, rc);
        return nullptr;
    }
    // Owned from here on, so each early return below unbinds and frees the handle through the
    // destructor.
    std::unique_ptr<LdapDirectory> directory(new LdapDirectory(ld));

    const int version = LDAP_VERSION3;
    const timeval connectTimeout{kConnectTimeoutSeconds, 0};
    const timeval operationTimeout{kOperationTimeoutSeconds, 0};
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // The network timeout bounds the TCP connect. LDAP_OPT_TIMEOUT bounds each synchronous
    // operation on the handle.
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operationTimeout);
    // Referrals would be chased with our credentials to servers nobody named.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

    if (credentials.Empty()) {
        // Without credentials EXTERNAL is tried first. Any refusal that is not a lost connection
        // falls back to an anonymous simple bind with an empty DN and password.
        rc = ExternalBind(ld);
        if (rc != LDAP_SUCCESS && !IsConnectionLoss(rc)) rc = SimpleBind(ld, "", "");
    } else {
        if (!server.secure) {
            rc = ldap_start_tls_s(ld, nullptr, nullptr);
            if (rc != LDAP_SUCCESS) {
                // LDAP_CONNECT_ERROR from StartTLS is counted as TlsUnavailable, so only a down
                // server or a timeout becomes ServerDown. In both cases the password has not been
                // sent.
                result = IsConnectionLoss(rc) && rc != LDAP_CONNECT_ERROR ? Failure(ld, Status::ServerDown, rc)
                                                                          : Failure(ld, Status::TlsUnavailable, rc);
                return nullptr;
            }
        }
        rc = SimpleBind(ld, credentials.user, credentials.password);
    }
    if (rc != LDAP_SUCCESS) {
        result = BindFailure(ld, rc);
        return nullptr;
    }

    // When the root entry cannot be read this is empty, and later searches start at the empty DN.
    directory->base_ = server.baseDn.empty() ? directory->FindRootNamingContext() : server.baseDn;
    result = Result{};
    return directory;
}

std::unique_ptr<LdapDirectory> LdapDirectory::Open(std::string_view serverText, const Credentials& credentials,
                                                   Result& result) {
    const auto server = ParseServerUrl(serverText);
    if (!server) {
        result =
            Result{Status::Failed, LDAP_PARAM_ERROR, "not an ldap:// or ldaps:// server: " + std::string(serverText)};
        return nullptr;
    }
    return Connect(*server, credentials, result);
}

LdapDirectory::~LdapDirectory() { ldap_unbind_ext_s(ld_, nullptr, nullptr); }

std::string LdapDirectory::FindRootNamingContext() {
    // The attribute list is char**, so the names live in writable arrays rather than string
    // literals.
    char defaultContext[] = "defaultNamingContext";
    char contexts[] = "namingContexts";
    char* attributes[] = {defaultContext, contexts, nullptr};
    MessageHolder answer;
    // A base-scope search of the empty DN reads the root entry. Size limit 1 is enough because
    // that search can match only one entry.
    const int rc = ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr,
                                     nullptr, 1, &answer.msg);
    LDAPMessage* entry = rc == LDAP_SUCCESS ? ldap_first_entry(ld_, answer.msg) : nullptr;
    if (entry == nullptr) return {};
    std::string base = FirstValue(ld_, entry, defaultContext);
    if (base.empty()) base = FirstValue(ld_, entry, contexts);
    return base;
}

Result LdapDirectory::FindFirstValue(const std::string& filter, const std::string& attribute, std::string& value) {
    value.clear();
    // Copied into a writable string because the attribute list takes non-const char*.
    std::string attributeName = attribute;
    char* attributes[] = {attributeName.data(), nullptr};
    timeval timeout{kOperationTimeoutSeconds, 0};
    MessageHolder answer;
    const int rc = ldap_search_ext_s(ld_, base_.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attributes, 0, nullptr,
                                     nullptr, &timeout, 1, &answer.msg);
    // Several matches end in "size limit exceeded" with the first one delivered.
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
        return Failure(ld_, IsConnectionLoss(rc) ? Status::ServerDown : Status::Failed, rc);
    }
    LDAPMessage* entry = ldap_first_entry(ld_, answer.msg);
    if (entry != nullptr) value = FirstValue(ld_, entry, attributeName.c_str());
    // No entry, no value and an empty value all end here. The ldapCode is chosen by this code, not
    // returned by the server.
    if (value.empty()) return Result{Status::NotFound, LDAP_NO_SUCH_OBJECT, "no matching entry with a value"};
    return Result{};
}

}  // namespace Talvex::Directory
