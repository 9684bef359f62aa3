// Translation of Exchange-internal addresses (type "EX", an X.500 / legacy
// Exchange DN) into SMTP addresses through the organisation's directory, with
// a cache for the whole run and the rules for asking the user for directory
// credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/import_params.h"
#include "platform/directory/dc_discovery.h"
#include "platform/directory/ldap_directory.h"
#include "platform/mapi/hresult.h"
#include "store/address_triple.h"

namespace Talvex::MAPI {

using Platform::Mapi::HRESULT;

// What the directory dialog shows and returns.
struct DirectoryLogin {
    std::string server;
    std::string user;
    std::string password;
};

// Asks the user for directory server and credentials, pre-filled with the
// current ones. Returns false when the user cancels.
using DirectoryPrompt = std::function<bool(DirectoryLogin& login)>;

// "/o=Org/ou=Site/cn=Recipients/cn=user" -> "cn=user,cn=Recipients,ou=Site,o=Org":
// the components after each "/", last first, joined with ",".
std::string LegacyDnToLdapDn(std::string_view legacyDn);

// The translation with its own cache and directory connection. The program
// uses one for the whole process (GetAddressResolver below), with the run's
// directory settings; tests make their own.
class AddressResolver {
public:
    AddressResolver();
    ~AddressResolver();

    // Reads and updates the directory fields of `params` (adServer, adUser,
    // adPassword, adLookupOff) and reads consoleMode.
    HRESULT Resolve(const AddressTriple& triple, std::string& smtpOut, ImportParams& params);

    // Installed by the wizard. Without one, a question to the user counts as cancelled.
    void SetPrompt(DirectoryPrompt prompt);
    // Where the domain-controller lookup sends its DNS query (tests); resolv.conf when unset.
    void SetNameServer(std::optional<Directory::NameServer> server);

private:
    bool FindServer(ImportParams& params);
    bool Prompt(ImportParams& params);
    bool Connect(ImportParams& params);
    std::unique_ptr<Directory::LdapDirectory> Bind(const ImportParams& params, Directory::Result& result);
    HRESULT Lookup(const std::string& address, std::string& smtpOut, ImportParams& params);

    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> cache_;
    DirectoryPrompt prompt_;
    std::optional<Directory::NameServer> nameServer_;
    std::unique_ptr<Directory::LdapDirectory> connection_;
    DirectoryLogin connectedAs_;
};

// The process-wide resolver.
AddressResolver& GetAddressResolver();

// The process-wide resolver as a session's translation, with `params` as the
// directory settings it reads and updates; `params` must outlive the session.
AddressTranslator DirectoryTranslator(ImportParams& params);

}  // namespace Talvex::MAPI
