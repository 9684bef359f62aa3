// The newer-version check: whether the server knows a newer import wizard
// than this one, where its download page links to it, and whether that link
// may be offered at all. A link read from a page is outside input: only an
// http or https address on the server's own host is offered (no other host,
// no user part that could disguise one, no "javascript:" or "file:"), and the
// page is read with a size limit and a deadline.
#pragma once

#include <optional>
#include <string>

namespace Talvex::Wizard {

struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;  // the fourth number of the product version
};

// The program's value is major + minor x 0.1, the server's the decimal
// number `serverVersion` starts with (0 when none); equal values compare
// the revision with the integer after the second "." of `serverVersion`.
bool ServerHasNewerVersion(const ProgramVersion& program, const std::string& serverVersion);

// The link of the last anchor `<A HREF="link">text</A>` whose text contains
// "RIDORI"; nothing when no anchor matches.
std::optional<std::string> FindDownloadLink(const std::string& page);

// The address to offer for `link` found on the download page of `host`:
// the link resolved against "http://host/talvex/downloads/index.html",
// offered only when it is http or https, names `host` (in any letter case)
// and carries no user name or password. Nothing otherwise.
std::optional<std::string> SafeDownloadAddress(const std::string& host, const std::string& link);

inline constexpr const char* kDownloadPagePath = "/talvex/downloads/index.html";
inline constexpr int kDownloadPagePort = 80;

// The whole check for a server: compares, reads the download page from
// host:pagePort (plain HTTP, as the server publishes it), and returns the
// address to offer. Failures are logged and give nothing.
std::optional<std::string> FindNewerVersion(const ProgramVersion& program, const std::string& serverVersion,
                                            const std::string& host, int pagePort = kDownloadPagePort);

}  // namespace Talvex::Wizard
