// The IPM subtree and the special folders of a store that does not name
// them. An Exchange cache file (OST) keeps no PR_IPM_SUBTREE_ENTRYID nor the
// other special-folder entry IDs (0x35E0-0x35E7) on its store object, and the
// entry IDs its Inbox carries are in Exchange's own form, which this file's
// node ids cannot be matched against. Such a store is searched by the marks
// it does have, most trusted first: the root folder entry ID (0x7C07) on the
// store and the IPM_SUBTREE folder below it; the well-known names
// ("Root - Mailbox" / "IPM_SUBTREE", the PST's "Top of ..." folder); the
// parent of the receive folder; the container classes. Inside the subtree a
// special folder comes from an entry ID that opens, else its English name,
// else its container class. The log says which source gave each folder.
#pragma once

#include <array>
#include <string>

#include "platform/mapi/interfaces.h"
#include "store/store.h"

namespace Talvex::MAPI {

using SpecialFolderTable = std::array<std::string, kSpecialFolderCount>;

// For a store without an IPM subtree entry ID: finds the subtree and fills
// the slots that are empty or whose entry ID does not open. Slots found by
// no source stay empty (the subtree too: the caller then reports it).
void FindCacheFileFolders(Platform::Mapi::MsgStore& store, SpecialFolderTable& special);

}  // namespace Talvex::MAPI
