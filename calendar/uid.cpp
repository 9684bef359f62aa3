/*
 * Derives an item UID from the store's global object id. It takes the embedded vCalendar text when
 * the marker is present and the text is usable, and otherwise hex-encodes the whole id.
 */
#include "calendar/uid.h"

#include <algorithm>

namespace Talvex::Mail {
namespace {

constexpr std::string_view kVCalMarker = "vCal-Uid";
constexpr size_t kMarkerAt = 40;
constexpr size_t kTextAt = 52;

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

bool PrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::string UidFromGlobalObjectId(std::string_view id) {
    // An id of 49 to 52 bytes with the marker passes the first test but not the last, and is
    // hex-encoded.
    if (id.size() > kMarkerAt + kVCalMarker.size() && id.substr(kMarkerAt, kVCalMarker.size()) == kVCalMarker &&
        id.size() > kTextAt) {
        std::string_view text = id.substr(kTextAt);
        // find gives npos when there is no NUL, which keeps the whole rest of the id.
        text = text.substr(0, text.find('\0'));
        if (!text.empty() && PrintableAscii(text)) return std::string(text);
    }
    return Hex(id);
}

}  // namespace Talvex::Mail
