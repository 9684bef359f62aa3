#include "platform/directory/server_url.h"

#include <ldap.h>

#include <cctype>

namespace Talvex::Directory {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<ServerUrl> ParseServerUrl(std::string_view text) {
    text = Trim(text);
    ServerUrl result;
    if (StartsWithNoCase(text, "ldaps://")) {
        result.url = "ldaps://" + std::string(text.substr(8));
        result.secure = true;
    } else if (StartsWithNoCase(text, "ldap://")) {
        result.url = "ldap://" + std::string(text.substr(7));
    } else if (text.find("://") != std::string_view::npos) {
        return std::nullopt;
    } else {
        result.url = "ldap://" + std::string(text);
    }

    LDAPURLDesc* desc = nullptr;
    if (ldap_url_parse(result.url.c_str(), &desc) != LDAP_URL_SUCCESS) return std::nullopt;
    const bool hasHost = desc->lud_host != nullptr && desc->lud_host[0] != '\0';
    if (desc->lud_dn != nullptr) result.baseDn = desc->lud_dn;
    // libldap takes a list of URLs separated by commas, so a DN must not reach it.
    const size_t schemeEnd = result.url.find("://") + 3;
    result.hostUrl = result.url.substr(0, result.url.find_first_of("/?", schemeEnd));
    ldap_free_urldesc(desc);
    // An empty host would make libldap connect to its configured default
    // server, which is not the one the user named.
    if (!hasHost) return std::nullopt;
    return result;
}

}  // namespace Talvex::Directory
