/*
 * Compares the program's version with the server's version text. When the server's is newer, it
 * reads the server's download page over HTTP, picks the wanted anchor's link and checks that link
 * before offering it. FindNewerVersion runs these steps in order and turns every failure into
 * nothing, logging transport errors and rejected links on the way.
 */
#include "wizard/newer_version.h"

#include <strings.h>

#include <QUrl>
#include <cstdlib>

#include "core/log.h"
#include "platform/http/fetch.h"

namespace Talvex::Wizard {
namespace {

// The decimal number a text starts with, as the C library reads it.
double LeadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Takes the integer after the second dot: "8.1.5" gives 5, while "8.1" or "8" give 0. A non-digit
// after the dot also gives 0 through atoi.
int PatchNumber(const std::string& version) {
    const size_t first = version.find('.');
    const size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    if (second == std::string::npos) return 0;
    return std::atoi(version.c_str() + second + 1);
}

constexpr std::string_view kAnchorStart = "<A HREF=\"";
constexpr std::string_view kAnchorEnd = "</A>";

}  // namespace

bool ServerHasNewerVersion(const ProgramVersion& program, const std::string& serverVersion) {
    // Major 8 and minor 1 give 8.1, which is compared with strtod's reading of "8.1.5", also 8.1.
    const double mine = program.major + program.minor * 0.1;
    const double theirs = LeadingNumber(serverVersion);
    // Both sides go through the same double arithmetic of one decimal, so
    // 8.0 equals 8.0; a tolerance keeps 7.2 from differing from "7.2".
    constexpr double kSame = 1e-9;
    if (mine < theirs - kSame) return true;
    if (theirs < mine - kSame) return false;
    // Reached only when both values match within kSame. Revision 3 against "8.1.5" gives true;
    // against "8.1" it gives false, since the patch number there is 0.
    return program.revision < PatchNumber(serverVersion);
}

std::optional<std::string> FindDownloadLink(const std::string& page) {
    std::optional<std::string> found;
    // Each search restarts one past the previous anchor, so every anchor is visited and a later
    // match overwrites the earlier one.
    for (size_t at = page.find(kAnchorStart); at != std::string::npos; at = page.find(kAnchorStart, at + 1)) {
        const size_t linkStart = at + kAnchorStart.size();
        const size_t linkEnd = page.find('"', linkStart);
        if (linkEnd == std::string::npos) break;
        const size_t textStart = linkEnd + 2;  // the quotation mark and the ">"
        const size_t textEnd = page.find(kAnchorEnd, textStart);
        // When the closing quote is the page's last character, textStart lies one past the end;
        // this check stops before substr would be called with it.
        if (textStart > page.size() || textEnd == std::string::npos) break;
        if (page.substr(textStart, textEnd - textStart).find("RIDORI") != std::string::npos)
            found = page.substr(linkStart, linkEnd - linkStart);
    }
    return found;
}

std::optional<std::string> SafeDownloadAddress(const std::string& host, const std::string& link) {
    if (host.empty()) return std::nullopt;
    // The link is resolved against the download page's own address, so a relative "setup.exe"
    // lands in the same downloads folder on the same host.
    const QUrl page(QString::fromStdString("http://" + host + kDownloadPagePath), QUrl::StrictMode);
    const QUrl relative(QString::fromStdString(link), QUrl::StrictMode);
    if (!page.isValid() || !relative.isValid()) return std::nullopt;
    const QUrl address = page.resolved(relative);
    const QString scheme = address.scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!address.userInfo().isEmpty()) return std::nullopt;
    // The resolved host must equal the page's host in any letter case, so an absolute link to
    // another server is refused even when it uses https.
    if (address.host().compare(page.host(), Qt::CaseInsensitive) != 0) return std::nullopt;
    return address.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> FindNewerVersion(const ProgramVersion& program, const std::string& serverVersion,
                                            const std::string& host, int pagePort) {
    if (!ServerHasNewerVersion(program, serverVersion)) return std::nullopt;
    try {
        Http::ConnectionOptions options;
        options.host = host;
        options.port = static_cast<uint16_t>(pagePort);
        options.userAgent = "Migration tool";
        Http::Response page;
        try {
            page = Http::Fetch(options, kDownloadPagePath);
        } catch (const Http::TransportError& e) {
            LogMessage("Error in GetDownloadUrl: %d", e.Number());
            return std::nullopt;
        }
        // Any status other than 200, redirects included, gives nothing.
        if (page.status != 200) return std::nullopt;
        const std::optional<std::string> link = FindDownloadLink(page.body);
        if (!link) return std::nullopt;
        std::optional<std::string> address = SafeDownloadAddress(host, *link);
        if (!address) LogMessage("Download link not offered (not on the server %s): %s", host, *link);
        return address;
    } catch (...) {
        LogFailure("Some error occured when Serching for newer version of the product.");
        return std::nullopt;
    }
}

}  // namespace Talvex::Wizard
