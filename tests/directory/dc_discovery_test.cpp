/*
 * Tests domain-controller discovery. MachineDnsDomain reads the resolver configuration, and
 * FindDomainControllers queries SRV records at a given name server and orders the controllers it
 * finds. FindDomainControllerUrl turns the best controller into a URL, and AddressResolver uses
 * discovery when ImportParams has no server. DnsServer runs dnsmasq answering only from its own
 * records and logging each query, so tests can count lookups. LocalDomain sets LOCALDOMAIN for one
 * test and restores it afterwards.
 */
#include "platform/directory/dc_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "contoso_directory.h"
#include "store/address_resolution.h"

namespace Talvex::Directory {
namespace {

using Fixture::ReadFile;

// dnsmasq on 127.0.0.1 answering for every name under .test from its own
// records only, logging each query.
class DnsServer {
public:
    explicit DnsServer(const std::vector<std::string>& srvRecords) {
        // dnsmasq binds the port for UDP and TCP; a port free for UDP may be
        // taken for TCP (by the directory server of the same test, say), so a
        // refused bind is tried again on another port.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = Fixture::FreeUdpPort();
            std::ofstream(Log(), std::ios::trunc).close();  // the log of a failed try must not decide this one
            // --keep-in-foreground keeps the spawned pid as dnsmasq itself, so Stop reaches it.
            // --log-facility=- sends the log to standard error, which Spawn writes to Log().
            // --no-resolv, --no-hosts and --conf-file=/dev/null keep outside settings out, and
            // --local=/test/ answers names under .test from these records only.
            std::vector<std::string> argv = {"/usr/sbin/dnsmasq",
                                             "--keep-in-foreground",
                                             "--conf-file=/dev/null",
                                             "--no-resolv",
                                             "--no-hosts",
                                             "--no-poll",
                                             "--bind-interfaces",
                                             "--listen-address=127.0.0.1",
                                             "--port=" + std::to_string(port_),
                                             "--log-queries",
                                             "--log-facility=-",
                                             "--pid-file=",
                                             "--user=" + User(),
                                             "--local=/test/"};
            // Each record is given in dnsmasq's form: name, target, port and then optional
            // priority and weight.
            for (const auto& record : srvRecords) argv.push_back("--srv-host=" + record);
            pid_ = Fixture::Spawn(argv, Log());
            // The loop returns on the first start; otherwise that dnsmasq is stopped and another
            // port is tried.
            if (WaitForStart()) return;
            Fixture::Stop(pid_);
            pid_ = -1;
        }
        // This is reached only after all five attempts failed.
        ADD_FAILURE() << "dnsmasq did not start: " << ReadFile(Log());
    }
    ~DnsServer() { Fixture::Stop(pid_); }

    NameServer Address() const { return {"127.0.0.1", static_cast<uint16_t>(port_)}; }
    // The match includes the trailing space, so a longer name starting with the same text is not
    // counted.
    int CountQueries(const std::string& name) const {
        std::istringstream in(ReadFile(Log()));
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find("query[SRV] " + name + " ") != std::string::npos;
        return count;
    }

private:
    std::string Log() const { return dir_.Path() + "/dnsmasq.log"; }
    // True once dnsmasq says it started; false as soon as it reports a failed bind.
    bool WaitForStart() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = ReadFile(Log());
            // The failure text is checked before "started", so a log that holds both counts as a
            // failed start.
            if (log.find("failed to create listening socket") != std::string::npos) return false;
            if (log.find("started") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // dnsmasq drops to "nobody" unless told to stay the user it is.
    static std::string User() {
        const char* user = std::getenv("USER");
        // If USER is unset or empty, "root" is used.
        return user != nullptr && user[0] != '\0' ? user : "root";
    }

    Fixture::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The machine's DNS domain for one test, through the resolver's LOCALDOMAIN.
class LocalDomain {
public:
    // The previous value is saved only when one was set; the destructor restores it or unsets the
    // variable.
    explicit LocalDomain(const char* domain) {
        if (const char* old = std::getenv("LOCALDOMAIN")) old_ = old;
        setenv("LOCALDOMAIN", domain, 1);
    }
    ~LocalDomain() {
        if (old_) setenv("LOCALDOMAIN", old_->c_str(), 1);
        else unsetenv("LOCALDOMAIN");
    }

private:
    std::optional<std::string> old_;
};

constexpr char kSrvName[] = "_ldap._tcp.dc._msdcs.contoso.test";

TEST(DcDiscovery, MachineDomainComesFromTheResolverConfiguration) {
    LocalDomain domain("corp.example");
    EXPECT_EQ(MachineDnsDomain(), "corp.example");
}

// The records list dc2 with priority 10 and weight 5, dc3 with 0 and 10, and dc1 with 0 and 50.
// Lower priority comes first, and within a priority higher weight comes first, which gives the
// order dc1, dc3, dc2.
TEST(DcDiscovery, ControllersFromSrvRecordsBestFirst) {
    DnsServer dns({std::string(kSrvName) + ",dc2.contoso.test,3268,10,5",
                   std::string(kSrvName) + ",dc3.contoso.test,389,0,10",
                   std::string(kSrvName) + ",dc1.contoso.test,389,0,50"});
    const auto controllers = FindDomainControllers("contoso.test", dns.Address());
    ASSERT_EQ(controllers.size(), 3u);
    EXPECT_EQ(controllers[0].host, "dc1.contoso.test");
    EXPECT_EQ(controllers[1].host, "dc3.contoso.test");
    EXPECT_EQ(controllers[2].host, "dc2.contoso.test");
    EXPECT_EQ(controllers[2].port, 3268);
    EXPECT_EQ(controllers[2].priority, 10);

    // An unknown domain, an empty domain and a name server that is not an address all give an
    // empty list.
    EXPECT_TRUE(FindDomainControllers("nowhere.test", dns.Address()).empty());
    EXPECT_TRUE(FindDomainControllers("", dns.Address()).empty());
    EXPECT_TRUE(FindDomainControllers("contoso.test", NameServer{"not an address", 53}).empty());

    LocalDomain domain("contoso.test");
    // dc1's SRV port is 389 and the URL carries no port, while the next test keeps a non-389 port.
    EXPECT_EQ(FindDomainControllerUrl(dns.Address()), "ldap://dc1.contoso.test");
}

TEST(DcDiscovery, ResolverFindsTheDirectoryThroughTheDomainController) {
    const auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    // This record gives only name, target and port.
    DnsServer dns({std::string(kSrvName) + ",localhost," + std::to_string(slapd->Port())});
    LocalDomain domain("contoso.test");
    MAPI::AddressResolver resolver;
    resolver.SetNameServer(dns.Address());
    ImportParams params;
    params.consoleMode = true;
    std::string smtp;
    EXPECT_EQ(resolver.Resolve({"EX", Fixture::kAliceLegacyDn, ""}, smtp, params), Platform::Mapi::S_OK);
    EXPECT_EQ(smtp, "alice.smith@contoso.test");
    // The discovered URL is written back into params.adServer.
    EXPECT_EQ(params.adServer, "ldap://localhost:" + std::to_string(slapd->Port()));
    // Found once, the controller is kept for the run.
    EXPECT_EQ(resolver.Resolve({"EX", Fixture::kJdoeLegacyDn, ""}, smtp, params), Platform::Mapi::S_OK);
    // Two lookups made a single SRV query, so the controller is kept after the first.
    EXPECT_EQ(dns.CountQueries(kSrvName), 1);
}

TEST(DcDiscovery, NoControllerInCommandLineModeFailsEachAddressWithoutGivingUp) {
    DnsServer dns({});
    LocalDomain domain("contoso.test");
    MAPI::AddressResolver resolver;
    resolver.SetNameServer(dns.Address());
    // This prompt fails the test if it is ever called.
    resolver.SetPrompt([](MAPI::DirectoryLogin&) -> bool {
        ADD_FAILURE() << "asked in command-line mode";
        return false;
    });
    ImportParams params;
    params.consoleMode = true;
    std::string smtp;
    EXPECT_EQ(resolver.Resolve({"EX", Fixture::kAliceLegacyDn, ""}, smtp, params), Platform::Mapi::E_FAIL);
    EXPECT_FALSE(params.adLookupOff);
    EXPECT_EQ(resolver.Resolve({"EX", Fixture::kJdoeLegacyDn, ""}, smtp, params), Platform::Mapi::E_FAIL);
    // Each address queries DNS again, since a failed discovery is not remembered.
    EXPECT_EQ(dns.CountQueries(kSrvName), 2);
    // adServer stays empty because nothing was discovered.
    EXPECT_TRUE(params.adServer.empty());
}

TEST(DcDiscovery, NoControllerInTheWizardAsksForTheServer) {
    const auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    DnsServer dns({});
    LocalDomain domain("contoso.test");
    MAPI::AddressResolver resolver;
    resolver.SetNameServer(dns.Address());
    // The prompt supplies the server, user and password, and all of them are written back into
    // params.
    resolver.SetPrompt([&](MAPI::DirectoryLogin& login) {
        login.server = slapd->Url();
        login.user = Fixture::kReaderDn;
        login.password = Fixture::kReaderPassword;
        return true;
    });
    ImportParams params;
    std::string smtp;
    EXPECT_EQ(resolver.Resolve({"EX", Fixture::kRestrictedLegacyDn, ""}, smtp, params), Platform::Mapi::S_OK);
    EXPECT_EQ(smtp, "hidden@contoso.test");
    EXPECT_EQ(params.adServer, slapd->Url());
    EXPECT_EQ(params.adUser, Fixture::kReaderDn);

    // A dialog left without a server turns lookups off.
    MAPI::AddressResolver emptyAnswer;
    emptyAnswer.SetNameServer(dns.Address());
    // The comma expression clears the server and then answers true; a login with no server is
    // treated like a cancel.
    emptyAnswer.SetPrompt([](MAPI::DirectoryLogin& login) { return login.server.clear(), true; });
    ImportParams other;
    EXPECT_EQ(emptyAnswer.Resolve({"EX", Fixture::kAliceLegacyDn, ""}, smtp, other), Platform::Mapi::E_FAIL);
    EXPECT_TRUE(other.adLookupOff);
}

}  // namespace
}  // namespace Talvex::Directory
