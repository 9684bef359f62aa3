/*
 * Builds and parses 24-byte entry ids: four zero flag bytes, the store's record key padded or cut
 * to 16 bytes, then the NID in little-endian order. Parsing accepts only ids of that size whose
 * flags are zero and whose key matches a 16-byte record key.
 */
#include "platform/pst/messaging/entry_id.h"

namespace Talvex::Pst {

std::string MakePstEntryId(std::string_view recordKey, Nid nid) {
    std::string id(4, '\0');
    id += recordKey;
    id.resize(20, '\0');
    // NID bytes go low first: 0x8022 gives bytes 22 80 00 00.
    for (int k = 0; k < 4; ++k) id += char(uint8_t(nid >> (8 * k)));
    return id;
}

std::optional<Nid> NidFromPstEntryId(std::string_view entryId, std::string_view recordKey) {
    if (entryId.size() != kPstEntryIdSize || recordKey.size() != 16) return std::nullopt;
    if (entryId.substr(0, 4) != std::string_view("\0\0\0\0", 4) || entryId.substr(4, 16) != recordKey)
        return std::nullopt;
    Nid nid = 0;
    for (int k = 0; k < 4; ++k) nid |= Nid(uint8_t(entryId[20 + k])) << (8 * k);
    return nid;
}

}  // namespace Talvex::Pst
