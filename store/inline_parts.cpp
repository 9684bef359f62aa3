/*
 * Finds the Content-IDs that an HTML text refers to through cid: URLs, and tests whether a MIME
 * part's Content-ID is one of them; both sides are compared in lower case.
 */
#include "store/inline_parts.h"

#include <cctype>

#include "platform/text/ascii.h"

namespace Talvex::MAPI {

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a '%' with two hex digits after it is decoded ("%20" becomes a space); any other
        // '%' is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && Platform::HexValue(s[i + 1]) >= 0 && Platform::HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(Platform::HexValue(s[i + 1]) * 16 + Platform::HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::set<std::string> CidReferences(const std::string& html) {
    std::set<std::string> out;
    const std::string lower = Lower(html);
    for (size_t at = lower.find("cid:"); at != std::string::npos; at = lower.find("cid:", at + 4)) {
        const size_t begin = at + 4;
        // Lower-casing keeps every byte in place, so positions found in `lower` index `html` too.
        // The ID ends at a quote, blank, '>' or ')', or at the end of the text.
        const size_t end = html.find_first_of("\"' \t\r\n>)", begin);
        std::string id = PercentDecoded(html.substr(begin, end == std::string::npos ? end : end - begin));
        if (!id.empty()) out.insert(Lower(id));
    }
    return out;
}

bool IsReferencedPart(Mime::Entity& part, const std::set<std::string>& references) {
    const Mime::Field* field = part.GetHeaders().FindField("Content-ID");
    if (!field || references.empty()) return false;
    std::string id = field->Value().AsString();
    const size_t b = id.find_first_not_of(" \t<");
    if (b == std::string::npos) return false;
    const size_t e = id.find_last_not_of(" \t>");
    // Blanks and angle brackets are stripped from both ends, so " <Img1@X> " is looked up as
    // "img1@x".
    return references.count(Lower(id.substr(b, e - b + 1))) != 0;
}

}  // namespace Talvex::MAPI
