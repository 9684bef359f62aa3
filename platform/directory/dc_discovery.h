// Finding a domain controller of the computer's DNS domain through the DNS
// service records "_ldap._tcp.dc._msdcs.<domain>" that Active Directory
// publishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Talvex::Directory {

struct DomainController {
    std::string host;  // without the trailing dot
    uint16_t port = 389;
    uint16_t priority = 0;
    uint16_t weight = 0;
};

// A name server to ask instead of the ones in resolv.conf.
struct NameServer {
    std::string ipv4;
    uint16_t port = 53;
};

// The computer's DNS domain: resolv.conf's "domain" or first "search" entry
// (LOCALDOMAIN overrides both), else the domain part of the host's fully
// qualified name. Empty when none is known.
std::string MachineDnsDomain();

// The controllers the SRV records name, best first (lowest priority, then
// highest weight). Empty when the domain is empty, the query fails or the
// answer holds no usable record.
std::vector<DomainController> FindDomainControllers(const std::string& domain,
                                                    const std::optional<NameServer>& nameServer = std::nullopt);

// "ldap://host" for the best controller of the machine's domain ("ldap://host:port"
// when it does not listen on 389); nothing when none is found.
std::optional<std::string> FindDomainControllerUrl(const std::optional<NameServer>& nameServer = std::nullopt);

}  // namespace Talvex::Directory
