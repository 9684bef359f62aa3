/*
 * Turns an address into an SMTP address. SMTP addresses pass through unchanged. A non-empty "EX"
 * address is looked up in an LDAP directory, and the entry's "mail" attribute becomes the answer.
 * AddressResolver keeps three things under one mutex: a per-address cache, the open connection and
 * the login it was opened with. Resolve checks the cache, then calls FindServer, Connect and
 * Lookup in that order. These may ask the user through the installed prompt, or set adLookupOff in
 * the caller's ImportParams for the rest of the run. One process-wide resolver is handed to
 * sessions as a translator that holds the caller's params by reference.
 */
#include "store/address_resolution.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/log.h"
#include "platform/directory/filter_escape.h"
#include "platform/text/ascii.h"

namespace Talvex::MAPI {
namespace {

using Platform::Mapi::E_FAIL;
using Platform::Mapi::S_OK;

using Platform::EqualsNoCase;

// An entry matches by distinguishedName (the address rewritten by LegacyDnToLdapDn) or by
// legacyExchangeDN (the address as given). Leaving escaping aside, "/o=Org/cn=u" gives
// "(|(distinguishedName=cn=u,o=Org)(legacyExchangeDN=/o=Org/cn=u))".
std::string SearchFilter(const std::string& address) {
    return "(|(distinguishedName=" + Directory::EscapeFilterValue(LegacyDnToLdapDn(address)) +
           ")(legacyExchangeDN=" + Directory::EscapeFilterValue(address) + "))";
}

// True only when server, user and password all match, so any change to them in params makes
// Connect bind again.
bool SameLogin(const DirectoryLogin& login, const ImportParams& params) {
    return login.server == params.adServer && login.user == params.adUser && login.password == params.adPassword;
}

// Resolve checks this flag before any directory work; answers already in the cache still resolve
// afterwards.
void TurnLookupsOff(ImportParams& params) {
    params.adLookupOff = true;
    LogMessage("**Warning** Exchange address lookups are turned off for the rest of this run.");
}

}  // namespace

// Anything before the first "/" is dropped, as are empty components from "//" or a trailing "/".
// Input without "/" yields "". Trace: "/o=Org//cn=u/" collects "o=Org" and "cn=u", giving
// "cn=u,o=Org".
std::string LegacyDnToLdapDn(std::string_view legacyDn) {
    std::vector<std::string_view> components;
    for (size_t slash = legacyDn.find('/'); slash != std::string_view::npos;) {
        const size_t next = legacyDn.find('/', slash + 1);
        // With no later "/", npos as the length takes the rest of the view.
        const auto component = legacyDn.substr(slash + 1, next == std::string_view::npos ? next : next - slash - 1);
        if (!component.empty()) components.push_back(component);
        slash = next;
    }
    std::string dn;
    // Walked in reverse because the legacy form runs from the organisation down and the LDAP form
    // from the entry up.
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (!dn.empty()) dn += ',';
        dn += *it;
    }
    return dn;
}

AddressResolver::AddressResolver() = default;
AddressResolver::~AddressResolver() = default;

void AddressResolver::SetPrompt(DirectoryPrompt prompt) {
    // Taking the lock keeps the swap from overlapping a Resolve that is using the prompt.
    std::lock_guard lock(mutex_);
    prompt_ = std::move(prompt);
}

void AddressResolver::SetNameServer(std::optional<Directory::NameServer> server) {
    std::lock_guard lock(mutex_);
    nameServer_ = std::move(server);
}

HRESULT AddressResolver::Resolve(const AddressTriple& triple, std::string& smtpOut, ImportParams& params) {
    // TranslateSmtpOnly clears smtpOut first, so every failure below leaves it empty. SMTP answers
    // are given without taking the lock.
    if (TranslateSmtpOnly(triple, smtpOut) == S_OK) return S_OK;
    if (!EqualsNoCase(triple.addressType, "EX") || triple.address.empty()) return E_FAIL;

    // The lock is held through discovery, any prompt and the search, so concurrent callers wait
    // instead of binding or prompting a second time.
    std::lock_guard lock(mutex_);
    // A known answer needs no directory, even once lookups are off.
    if (const auto hit = cache_.find(triple.address); hit != cache_.end()) {
        smtpOut = hit->second;
        return S_OK;
    }
    if (params.adLookupOff || !FindServer(params)) return E_FAIL;
    return Lookup(triple.address, smtpOut, params);
}

bool AddressResolver::FindServer(ImportParams& params) {
    // A server already set is used as is; discovery runs only while adServer is empty.
    if (!params.adServer.empty()) return true;
    if (auto url = Directory::FindDomainControllerUrl(nameServer_)) {
        params.adServer = std::move(*url);
        return true;
    }
    LogMessage("**Warning** No domain controller found for the DNS domain \"%s\".", Directory::MachineDnsDomain());
    // Unattended runs ask nobody and try again with the next address.
    if (params.consoleMode) return false;
    return Prompt(params);
}

bool AddressResolver::Prompt(ImportParams& params) {
    DirectoryLogin login{params.adServer, params.adUser, params.adPassword};
    // With no prompt installed, answered is false, which counts as a cancel.
    const bool answered = prompt_ && prompt_(login);
    // A cancel or an empty server turns lookups off for the rest of the run. On success all three
    // fields are replaced, including empty user or password.
    if (!answered || login.server.empty()) {
        TurnLookupsOff(params);
        return false;
    }
    params.adServer = std::move(login.server);
    params.adUser = std::move(login.user);
    params.adPassword = std::move(login.password);
    return true;
}

std::unique_ptr<Directory::LdapDirectory> AddressResolver::Bind(const ImportParams& params, Directory::Result& result) {
    auto directory = Directory::LdapDirectory::Open(params.adServer, {params.adUser, params.adPassword}, result);
    if (!directory) {
        // An empty user is logged as "(no credentials)". The caller reads result.status to decide
        // what happens next.
        LogMessage("**Warning** Cannot bind to the directory %s as %s: %s", params.adServer,
                   params.adUser.empty() ? std::string("(no credentials)") : params.adUser, result.text);
    }
    return directory;
}

bool AddressResolver::Connect(ImportParams& params) {
    // Reuse requires the same login as the one connected; otherwise the old connection is dropped
    // first, so a failed bind leaves none open.
    if (connection_ && SameLogin(connectedAs_, params)) return true;
    connection_.reset();
    Directory::Result result;
    auto directory = Bind(params, result);
    if (!directory) {
        if (params.consoleMode) {
            // Refused credentials stay refused; repeating them for every
            // address could only lock the directory account.
            if (result.status == Directory::Status::InvalidCredentials ||
                result.status == Directory::Status::TlsUnavailable) {
                TurnLookupsOff(params);
            }
            return false;
        }
        // Interactive mode asks once and binds once more. A second failure fails this address but
        // leaves lookups on, so the next address binds and asks again.
        if (!Prompt(params)) return false;
        directory = Bind(params, result);
        if (!directory) return false;
    }
    connection_ = std::move(directory);
    // Recorded so later calls can tell whether the connection still matches params.
    connectedAs_ = DirectoryLogin{params.adServer, params.adUser, params.adPassword};
    return true;
}

HRESULT AddressResolver::Lookup(const std::string& address, std::string& smtpOut, ImportParams& params) {
    const std::string filter = SearchFilter(address);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read before Connect, since after Connect even a new connection would match.
        const bool reused = connection_ && SameLogin(connectedAs_, params);
        if (!Connect(params)) return E_FAIL;
        std::string mail;
        const auto result = connection_->FindFirstValue(filter, "mail", mail);
        if (result.Ok()) {
            // Only answers are cached; a failed address is searched again when it recurs.
            cache_.emplace(address, mail);
            smtpOut = std::move(mail);
            return S_OK;
        }
        // At most one retry, and only when a connection kept from an earlier call reports
        // ServerDown. A ServerDown on a new connection is logged and fails.
        if (result.status == Directory::Status::ServerDown) {
            connection_.reset();
            // A connection kept from an earlier address may have been closed
            // by the server while idle: one fresh connection may still work.
            if (reused) continue;
        }
        // NotFound is an address without an entry and is not logged.
        if (result.status != Directory::Status::NotFound) {
            LogMessage("**Warning** Directory search for %s failed: %s", address, result.text);
        }
        break;
    }
    return E_FAIL;
}

AddressResolver& GetAddressResolver() {
    // A function-local static, built on first call; C++ makes that first construction thread-safe.
    static AddressResolver resolver;
    return resolver;
}

AddressTranslator DirectoryTranslator(ImportParams& params) {
    return [&params](const AddressTriple& triple, std::string& smtpOut) {
        return GetAddressResolver().Resolve(triple, smtpOut, params);
    };
}

HRESULT TranslateSmtpOnly(const AddressTriple& triple, std::string& smtpOut) {
    // Cleared first so that failure leaves smtpOut empty, as AddressTranslator promises.
    smtpOut.clear();
    if (!EqualsNoCase(triple.addressType, "SMTP")) return E_FAIL;
    smtpOut = triple.address;
    return S_OK;
}

}  // namespace Talvex::MAPI
