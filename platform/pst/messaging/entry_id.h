// PST entry ids: flags (4) + store record key (16) + NID (4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/pst/ndb/types.h"

namespace Talvex::Pst {

constexpr size_t kPstEntryIdSize = 24;

std::string MakePstEntryId(std::string_view recordKey, Nid nid);
// The NID of a PST entry id that carries `recordKey`; nullopt for any other
// entry id (other store, one-off, Exchange...).
std::optional<Nid> NidFromPstEntryId(std::string_view entryId, std::string_view recordKey);

}  // namespace Talvex::Pst
