/*
 * Reads account facts out of a GetInfo answer through XPath text lookups and stores them as flags
 * and strings. GetInfo sends the request and applies the answer. QuotaLeft reads the same answer
 * afterwards for the mail quota.
 */
#include "rpc/account_info.h"

#include <strings.h>

#include "platform/xml/node.h"
#include "rpc/server_version.h"

namespace Talvex::Rpc {
namespace {

// Case-insensitive, so "true" and "TRUE" both count; an absent value is false.
bool IsTrue(const std::optional<std::string>& text) { return text && strcasecmp(text->c_str(), "TRUE") == 0; }

}  // namespace

void ApplyAccountInfo(const Response& answer, ImportParams& params, std::string& accountName) {
    const bool admin = IsTrue(answer.Text("//account:attr[@name=\"talvexIsAdminAccount\"]"));
    // Only an account that is not a full administrator can be marked domain administrator, so at
    // most one of the two flags is 1.
    const bool domainAdmin = !admin && IsTrue(answer.Text("//account:attr[@name=\"talvexIsDomainAdminAccount\"]"));
    params.adminCapable = admin ? 1 : 0;
    params.domainAdminCapable = domainAdmin ? 1 : 0;

    accountName = answer.Text("//account:name").value_or("");
    const auto version = answer.Text("//account:version");
    params.serverVersion = version.value_or("");
    // When no version is reported the flag is false, without calling ParseServerVersion.
    params.serverMajorAbove7 = version && ParseServerVersion(*version).major > 7;
}

Response GetInfo(RpcConnection& connection, ImportParams& params, std::string& accountName) {
    GetInfoRequest request;
    Response answer = connection.Invoke(request, true, std::nullopt);
    ApplyAccountInfo(answer, params, accountName);
    return answer;
}

int64_t QuotaLeft(const Response& answer) {
    const int64_t used = ParseLeadingInt64(answer.Text("//account:used").value_or(""));
    const auto attrs = answer.Select("//account:attrs/account:attr");
    if (!attrs) return 0;
    for (xmlNodePtr attr : *attrs) {
        if (Xml::GetAttribute(attr, "name") != "talvexMailQuota") continue;
        const int64_t quota = ParseLeadingInt64(Xml::NodeText(attr));
        // A quota of 0 returns 0, as no quota does; with a quota of 1000, used 900 gives 100 and
        // used 1000 gives -1.
        if (quota == 0) return 0;
        if (used >= quota) return -1;
        return quota - used;
    }
    return 0;
}

}  // namespace Talvex::Rpc
