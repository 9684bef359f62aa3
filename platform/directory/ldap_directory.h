// One bound connection to an LDAP directory (OpenLDAP libldap), and the one
// kind of query the importer needs: the first value of an attribute of the
// first entry that matches a filter anywhere below the directory's root.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/directory/server_url.h"

typedef struct ldap LDAP;

namespace Talvex::Directory {

enum class Status {
    Ok,
    NotFound,            // no entry matched, or it has no value for the attribute
    ServerDown,          // cannot connect, or the connection was lost
    InvalidCredentials,  // the server refused the user or the password
    TlsUnavailable,      // credentials were given but no protected channel could be set up
    Failed,              // any other failure
};

struct Result {
    Status status = Status::Ok;
    int ldapCode = 0;  // the LDAP result code behind the status (0 when none)
    std::string text;  // readable reason; never contains the password

    bool Ok() const { return status == Status::Ok; }
};

struct Credentials {
    std::string user;  // a bind DN, "user@domain" or "DOMAIN\user", as the server accepts
    std::string password;

    bool Empty() const { return user.empty() && password.empty(); }
};

class LdapDirectory {
public:
    // Connects to `server` and binds. With credentials, a simple bind that
    // never crosses the network in clear: ldaps:// is TLS already, ldap:// is
    // upgraded with StartTLS first, and a server that cannot do it is refused
    // (TlsUnavailable) before the password is sent. Without credentials, SASL
    // EXTERNAL (a client certificate or a local socket identity), falling back
    // to an anonymous bind. Returns nothing on failure, with `result` saying why.
    static std::unique_ptr<LdapDirectory> Connect(const ServerUrl& server, const Credentials& credentials,
                                                  Result& result);
    // The same for a server as the user typed it (see ParseServerUrl); a text
    // that names no LDAP server fails with LDAP_PARAM_ERROR. The wizard and
    // the configuration reader check a login this way before storing it.
    static std::unique_ptr<LdapDirectory> Open(std::string_view serverText, const Credentials& credentials,
                                               Result& result);
    ~LdapDirectory();
    LdapDirectory(const LdapDirectory&) = delete;
    LdapDirectory& operator=(const LdapDirectory&) = delete;

    // Subtree search below SearchBase() with a size limit of 1. `filter` must
    // already be escaped where it embeds outside values.
    Result FindFirstValue(const std::string& filter, const std::string& attribute, std::string& value);

    // The URL's DN when it named one, else the server's default naming
    // context, else its first naming context.
    const std::string& SearchBase() const { return base_; }

private:
    explicit LdapDirectory(LDAP* ld) : ld_(ld) {}
    std::string FindRootNamingContext();

    LDAP* ld_;
    std::string base_;
};

}  // namespace Talvex::Directory
