// The directory the resolution tests search: an Exchange organisation
// "Contoso" as Active Directory would present it over LDAP.
#pragma once

#include <memory>
#include <string>

#include "slapd_server.h"

namespace Talvex::Fixture {

inline constexpr char kReaderDn[] = "cn=reader,o=Contoso";
inline constexpr char kReaderPassword[] = "reader-secret";

// Found by legacyExchangeDN only (its own DN is elsewhere); real legacy DNs
// carry parentheses.
inline constexpr char kAliceLegacyDn[] =
    "/o=Contoso/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=asmith";
// Found by distinguishedName: its directory DN is its legacy DN turned around.
inline constexpr char kJdoeLegacyDn[] = "/o=Contoso/ou=Site/cn=Recipients/cn=jdoe";
// Filter metacharacters inside a legacy DN.
inline constexpr char kOddLegacyDn[] = "/o=Contoso/ou=Site/cn=Recipients/cn=o*(dd)\\name";
inline constexpr char kNoMailLegacyDn[] = "/o=Contoso/ou=Site/cn=Recipients/cn=nomail";
// Readable only after a bind as kReaderDn.
inline constexpr char kRestrictedLegacyDn[] = "/o=Contoso/ou=Site/cn=Recipients/cn=restricted";

inline const char kContosoLdif[] = R"(dn: o=Contoso
objectClass: organization
o: Contoso

dn: ou=Site,o=Contoso
objectClass: organizationalUnit
ou: Site

dn: cn=Recipients,ou=Site,o=Contoso
objectClass: organizationalRole
cn: Recipients

dn: cn=jdoe,cn=Recipients,ou=Site,o=Contoso
objectClass: inetOrgPerson
objectClass: exchangeRecipient
cn: jdoe
sn: Doe
mail: jdoe@contoso.test
distinguishedName: cn=jdoe,cn=Recipients,ou=Site,o=Contoso

dn: ou=Users,o=Contoso
objectClass: organizationalUnit
ou: Users

dn: cn=Alice Smith,ou=Users,o=Contoso
objectClass: inetOrgPerson
objectClass: exchangeRecipient
cn: Alice Smith
sn: Smith
mail: alice.smith@contoso.test
distinguishedName: cn=Alice Smith,ou=Users,o=Contoso
legacyExchangeDN: /o=Contoso/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=asmith

dn: cn=Odd Name,ou=Users,o=Contoso
objectClass: inetOrgPerson
objectClass: exchangeRecipient
cn: Odd Name
sn: Name
mail: odd@contoso.test
legacyExchangeDN: /o=Contoso/ou=Site/cn=Recipients/cn=o*(dd)\name

dn: cn=No Mail,ou=Users,o=Contoso
objectClass: inetOrgPerson
objectClass: exchangeRecipient
cn: No Mail
sn: Mail
legacyExchangeDN: /o=Contoso/ou=Site/cn=Recipients/cn=nomail

dn: ou=Restricted,o=Contoso
objectClass: organizationalUnit
ou: Restricted

dn: cn=Hidden,ou=Restricted,o=Contoso
objectClass: inetOrgPerson
objectClass: exchangeRecipient
cn: Hidden
sn: Hidden
mail: hidden@contoso.test
legacyExchangeDN: /o=Contoso/ou=Site/cn=Recipients/cn=restricted

dn: cn=reader,o=Contoso
objectClass: inetOrgPerson
cn: reader
sn: Reader
userPassword: reader-secret
)";

inline std::unique_ptr<SlapdServer> StartContoso(bool tls = true) {
    SlapdServer::Options options;
    options.ldif = kContosoLdif;
    options.tls = tls;
    return std::make_unique<SlapdServer>(options);
}

}  // namespace Talvex::Fixture
