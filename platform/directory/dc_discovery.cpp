/*
 * Finds domain controllers through DNS SRV lookups. MachineDnsDomain takes the local domain from
 * LOCALDOMAIN, then the resolver's search list or default domain, then the host's canonical name.
 * FindDomainControllers queries "_ldap._tcp.dc._msdcs." plus that domain, optionally against one
 * given IPv4 name server. ParseSrvAnswer turns the answer into a list ordered by priority and
 * weight. FindDomainControllerUrl builds an ldap URL from the first entry. Resolver wraps the
 * res_n* state so that every early return still closes it.
 */
#include "platform/directory/dc_discovery.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace Talvex::Directory {
namespace {

// res_n* state that is always closed again.
class Resolver {
public:
    // ok_ records whether res_ninit succeeded, and the destructor closes the state only in that
    // case.
    Resolver() { ok_ = res_ninit(&state_) == 0; }
    ~Resolver() {
        if (ok_) res_nclose(&state_);
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    bool Ok() const { return ok_; }
    res_state State() { return &state_; }

    // Replaces the configured server list with this single address; text that is not a dotted IPv4
    // address returns false and leaves the state unchanged.
    bool UseNameServer(const NameServer& server) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port);
        if (inet_pton(AF_INET, server.ipv4.c_str(), &address.sin_addr) != 1) return false;
        state_.nsaddr_list[0] = address;
        state_.nscount = 1;
        return true;
    }

private:
    struct __res_state state_ {};
    bool ok_ = false;
};

std::string DomainOfFullyQualifiedHostName() {
    // The buffer is zeroed and one byte short is passed, so the name stays terminated.
    std::array<char, HOST_NAME_MAX + 1> host{};
    if (gethostname(host.data(), host.size() - 1) != 0) return {};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* info = nullptr;
    if (getaddrinfo(host.data(), nullptr, &hints, &info) != 0) return {};
    std::string canonical = info->ai_canonname != nullptr ? info->ai_canonname : "";
    freeaddrinfo(info);
    // "host.corp.example" gives "corp.example"; a canonical name without a dot gives an empty
    // domain.
    const auto dot = canonical.find('.');
    return dot == std::string::npos ? std::string() : canonical.substr(dot + 1);
}

std::vector<DomainController> ParseSrvAnswer(const unsigned char* answer, int length) {
    std::vector<DomainController> controllers;
    ns_msg message;
    // An answer whose header cannot be parsed yields an empty list.
    if (ns_initparse(answer, length, &message) != 0) return controllers;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        // A record that cannot be parsed ends the loop; the controllers read so far are kept.
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
        // SRV data is priority, weight and port (two bytes each), then the target name; fewer than
        // 7 bytes cannot hold them all.
        if (ns_rr_type(record) != ns_t_srv || ns_rr_rdlen(record) < 7) continue;
        const unsigned char* data = ns_rr_rdata(record);
        DomainController dc;
        dc.priority = ns_get16(data);
        dc.weight = ns_get16(data + 2);
        dc.port = ns_get16(data + 4);
        std::array<char, NS_MAXDNAME> target{};
        // dn_expand follows compression pointers relative to the whole message, which is why it
        // needs the message base and end.
        if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target.data(), target.size()) < 0) continue;
        dc.host = target.data();
        while (!dc.host.empty() && dc.host.back() == '.') dc.host.pop_back();
        // "." as target means the service is explicitly not offered.
        if (dc.host.empty()) continue;
        controllers.push_back(dc);
    }
    // Lower priority comes first, and within one priority the higher weight comes first; ties keep
    // answer order. For example, (10,50),(0,5),(10,100) becomes (0,5),(10,100),(10,50).
    std::stable_sort(controllers.begin(), controllers.end(), [](const auto& a, const auto& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return controllers;
}

}  // namespace

std::string MachineDnsDomain() {
    // The resolver reads LOCALDOMAIN once per process and caches it with
    // resolv.conf; reading it here keeps a later change effective.
    if (const char* local = std::getenv("LOCALDOMAIN"); local != nullptr) {
        std::istringstream words(local);
        std::string first;
        // Only the first whitespace-separated word counts; a blank LOCALDOMAIN falls through to
        // the resolver.
        if (words >> first) return first;
    }
    Resolver resolver;
    if (resolver.Ok()) {
        // The first search-list entry is preferred, and the default domain name is used only when
        // that entry is absent or empty.
        const char* first = resolver.State()->dnsrch[0];
        if (first != nullptr && first[0] != '\0') return first;
        if (resolver.State()->defdname[0] != '\0') return resolver.State()->defdname;
    }
    return DomainOfFullyQualifiedHostName();
}

std::vector<DomainController> FindDomainControllers(const std::string& domain,
                                                    const std::optional<NameServer>& nameServer) {
    // An empty domain returns at once instead of querying the bare service prefix.
    if (domain.empty()) return {};
    Resolver resolver;
    if (!resolver.Ok()) return {};
    if (nameServer && !resolver.UseNameServer(*nameServer)) return {};
    const std::string name = "_ldap._tcp.dc._msdcs." + domain;
    std::array<unsigned char, 8192> answer{};
    // res_nquery can report the full answer length even when that exceeds the buffer, so the
    // length is clamped before parsing.
    const int length = res_nquery(resolver.State(), name.c_str(), ns_c_in, ns_t_srv, answer.data(), answer.size());
    if (length <= 0) return {};
    return ParseSrvAnswer(answer.data(), std::min<int>(length, answer.size()));
}

std::optional<std::string> FindDomainControllerUrl(const std::optional<NameServer>& nameServer) {
    const auto controllers = FindDomainControllers(MachineDnsDomain(), nameServer);
    if (controllers.empty()) return std::nullopt;
    const DomainController& best = controllers.front();
    std::string url = "ldap://" + best.host;
    if (best.port != 389) url += ":" + std::to_string(best.port);
    return url;
}

}  // namespace Talvex::Directory
