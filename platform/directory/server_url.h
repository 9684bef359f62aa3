// Directory server texts as users type them ("dc1", "LDAP://dc1",
// "ldaps://dc1:636/dc=corp,dc=example") turned into LDAP URLs libldap accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Talvex::Directory {

struct ServerUrl {
    std::string url;      // scheme in lower case, "ldap://" added when none was given
    std::string hostUrl;  // scheme, host and port only: what libldap connects to
    std::string baseDn;   // the DN part of the URL; empty when it names none
    bool secure = false;  // ldaps://
};

// Accepts "ldap://" and "ldaps://" in any letter case; a text without a scheme
// gets "ldap://". Returns nothing for an empty text, another scheme or a URL
// libldap cannot parse.
std::optional<ServerUrl> ParseServerUrl(std::string_view text);

}  // namespace Talvex::Directory
