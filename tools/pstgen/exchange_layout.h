// The folder layout of an Exchange cache file (OST), as a real one has it:
// the store object names none of its folders (no PR_IPM_SUBTREE_ENTRYID, nor
// 0x35E2-0x35E7) but carries the mailbox root's entry ID (0x7C07); the root
// holds "Root - Mailbox" with IPM_SUBTREE (the user's folders), Finder with
// search folders and the other hidden folders, and a public-folder root
// "Root - Public" with an IPM_SUBTREE of its own; the Inbox and the root
// carry their special-folder entry IDs in Exchange's 46-byte folder form,
// which no node id of the file matches.
#pragma once

#include "platform/mapi/memory_store.h"

namespace Talvex::PstGen {

// Turns a store with the standard folders into that layout. Items outside
// the mailbox's subtree are put in too (a free/busy message, a public-folder
// post, a search folder), each with a subject that says it must not be
// imported.
void UseExchangeLayout(Platform::Mapi::MemoryStore& store);

// Exchange's folder entry ID (MS-OXCDATA 2.2.4.1) for a folder counter.
std::string ExchangeFolderEntryId(uint64_t globalCounter);

}  // namespace Talvex::PstGen
