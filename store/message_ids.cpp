/*
 * Turns a stored Message-ID into a header value, or makes one up from an item key as lower-case
 * hex.
 */
#include "store/message_ids.h"

namespace Talvex::MAPI {

std::optional<std::string> UsableMessageId(const std::string& stored) {
    std::string id = stored;
    const size_t b = id.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    id = id.substr(b, id.find_last_not_of(" \t\r\n") - b + 1);
    // Brackets are added only when neither end has one, so "<abc" stays half-bracketed and is
    // refused below.
    if (id.front() != '<' && id.back() != '>') id = "<" + id + ">";
    if (id.size() < 3 || id.front() != '<' || id.back() != '>') return std::nullopt;
    for (size_t i = 1; i + 1 < id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return std::nullopt;
    }
    return id;
}

std::optional<std::string> MadeUpMessageId(const std::string& itemKey) {
    if (itemKey.empty()) return std::nullopt;
    static const char* digits = "0123456789abcdef";
    std::string id = "<";
    for (unsigned char c : itemKey) {
        // High nibble first: key bytes 0x01 0xAB give "<01ab@pst-import.invalid>".
        id += digits[c >> 4];
        id += digits[c & 15];
    }
    return id + "@pst-import.invalid>";
}

}  // namespace Talvex::MAPI
