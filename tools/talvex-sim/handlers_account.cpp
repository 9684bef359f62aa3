// Authentication, account information and the administrator queries.
#include "tools/talvex-sim/handlers.h"
#include "tools/talvex-sim/soap.h"
#include "tools/talvex-sim/text_util.h"
#include "tools/talvex-sim/xml_util.h"

#include <functional>

namespace Talvex::Sim {
namespace {

// Account attributes spell booleans as TRUE and FALSE.
std::string Bool(bool v) { return v ? "TRUE" : "FALSE"; }

std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + EscapeText(text) + "</" + name + ">";
}

// Each successful authentication issues a fresh token from the store. The session id is the
// token's std::hash reduced below 100000, so it falls between 0 and 99999 and depends only on the
// token within one run of the process. User and admin authentication both answer through this;
// only the namespace differs.
Reply AuthAnswer(Call& call, Account& account, const char* ns) {
    const std::string token = call.store.IssueToken(account);
    const std::string session = std::to_string(std::hash<std::string>{}(token) % 100000);
    return {"AuthResponse", ns, "",
            Element("authToken", token) + Element("lifetime", std::to_string(call.config.tokenLifetimeMs)) +
                "<sessionId" + XmlAttr("id", session) + ">" + session + "</sessionId>"};
}

// An unknown account and a wrong password raise the same AuthFailed fault; a missing password
// element is InvalidRequest instead.
Account& CheckPassword(Call& call, const std::string& name, xmlNode* request) {
    xmlNode* password = Child(request, "password");
    if (!password) throw Fault::InvalidRequest("missing required element: password");
    Account* account = call.store.FindAccount(name);
    if (!account || account->password != Text(password)) throw Fault::AuthFailed(name);
    return *account;
}

// Only by="name" is accepted here, which is also the value when the attribute is absent;
// GetAccount also accepts by="id".
std::string AccountName(xmlNode* accountElement) {
    const std::string by = AttrOr(accountElement, "by", "name");
    if (by != "name") throw Fault::InvalidRequest("unsupported account selector: " + by);
    return Text(accountElement);
}

Reply UserAuth(Call& call, xmlNode* request) {
    xmlNode* account = Child(request, "account");
    if (!account) throw Fault::InvalidRequest("missing required element: account");
    return AuthAnswer(call, CheckPassword(call, AccountName(account), request), kNsAccount);
}

// When both are present, the name element takes precedence over the account element.
Reply AdminAuth(Call& call, xmlNode* request) {
    std::string name;
    if (xmlNode* n = Child(request, "name")) name = Text(n);
    else if (xmlNode* a = Child(request, "account")) name = AccountName(a);
    else throw Fault::InvalidRequest("missing required element: name");
    Account& account = CheckPassword(call, name, request);
    // The password is checked before admin capability, so a non-admin with the right password gets
    // the same code, account.AUTH_FAILED, but with a text that says why.
    if (!account.AdminCapable())
        throw SoapFault("account.AUTH_FAILED", "authentication failed for " + name + " (not an admin account)");
    return AuthAnswer(call, account, kNsAdmin);
}

// Reports on call.target, which is the header's account or else the token owner, with the quota
// and admin flags as attrs.
Reply GetInfo(Call& call, xmlNode*) {
    const Account& a = *call.target;
    std::string inner = Element("version", call.config.version) + Element("id", a.id) + Element("name", a.name) +
                        Element("lifetime", std::to_string(call.config.tokenLifetimeMs)) +
                        Element("used", std::to_string(a.used)) + "<attrs>";
    inner += "<attr name=\"talvexMailQuota\">" + std::to_string(a.quota) + "</attr>";
    inner += "<attr name=\"talvexIsAdminAccount\">" + Bool(a.admin) + "</attr>";
    inner += "<attr name=\"talvexIsDomainAdminAccount\">" + Bool(a.domainAdmin) + "</attr>";
    inner += "</attrs>";
    return {"GetInfoResponse", kNsAccount, "", inner};
}

std::string AdminAttr(const std::string& name, const std::string& value) {
    return "<a" + XmlAttr("n", name) + ">" + EscapeText(value) + "</a>";
}

Reply GetAccount(Call& call, xmlNode* request) {
    xmlNode* element = Child(request, "account");
    if (!element) throw Fault::InvalidRequest("missing required element: account");
    const std::string by = AttrOr(element, "by", "name");
    if (by != "name" && by != "id") throw Fault::InvalidRequest("unsupported account selector: " + by);
    const std::string key = Text(element);
    Account* a = call.store.FindAccount(key, by);
    if (!a) throw Fault::NoSuchAccount(key);
    // The lookup comes before the permission check: a name that does not exist gives NoSuchAccount
    // even to a caller without rights, while an existing one gives PermDenied.
    if (!call.auth->MayAccess(*a)) throw Fault::PermDenied("can not access account " + a->name);
    std::string inner = "<account" + XmlAttr("id", a->id) + XmlAttr("name", a->name) + ">";
    // The uid is the part before '@'. When the name has no '@', find returns npos and substr keeps
    // the whole name.
    inner += AdminAttr("mail", a->name) + AdminAttr("uid", a->name.substr(0, a->name.find('@')));
    inner += AdminAttr("talvexAccountStatus", "active") + AdminAttr("talvexMailQuota", std::to_string(a->quota));
    inner += AdminAttr("talvexIsAdminAccount", Bool(a->admin)) +
             AdminAttr("talvexIsDomainAdminAccount", Bool(a->domainAdmin));
    inner += "</account>";
    return {"GetAccountResponse", kNsAdmin, "", inner};
}

Reply GetDomain(Call& call, xmlNode* request) {
    xmlNode* element = Child(request, "domain");
    if (!element) throw Fault::InvalidRequest("missing required element: domain");
    const std::string by = AttrOr(element, "by", "name");
    if (by != "name") throw Fault::InvalidRequest("unsupported domain selector: " + by);
    const std::string name = Text(element);
    const DomainConfig* d = call.store.FindDomain(name);
    if (!d) throw Fault::NoSuchDomain(name);
    // A global admin sees every domain; anyone else sees only their own domain, compared without
    // regard to case.
    if (!call.auth->admin && !EqualsIgnoreCase(call.auth->domain, d->name))
        throw Fault::PermDenied("can not access domain " + d->name);
    // The id is the first 36 hex characters of a SHA-256 over the case-folded name, so a domain
    // keeps the same id across runs and across spellings that differ only in case.
    std::string inner = "<domain" + XmlAttr("id", Sha256::Of("domain:" + FoldCase(d->name)).substr(0, 36)) +
                        XmlAttr("name", d->name) + ">" + AdminAttr("talvexDomainName", d->name);
    // The attribute is left out entirely when no hostname is configured.
    if (!d->publicServiceHostname.empty()) inner += AdminAttr("talvexPublicServiceHostname", d->publicServiceHostname);
    inner += "</domain>";
    return {"GetDomainResponse", kNsAdmin, "", inner};
}

}  // namespace

std::vector<Handler> AccountHandlers() {
    // Both AuthRequests run without a token, and the admin one is served only on the administrator
    // endpoint, as are GetAccount and GetDomain; GetInfo needs a token on the account endpoint.
    return {
        {kNsAccount, "AuthRequest", UserAuth, false, false},   {kNsAdmin, "AuthRequest", AdminAuth, false, true},
        {kNsAccount, "GetInfoRequest", GetInfo, true, false},  {kNsAdmin, "GetAccountRequest", GetAccount, true, true},
        {kNsAdmin, "GetDomainRequest", GetDomain, true, true},
    };
}

}  // namespace Talvex::Sim
