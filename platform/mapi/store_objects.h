// The MAPI objects over a StoreBackend: message store, folders, messages,
// attachments, tables, streams and one-off address objects.
//
// Properties the PST provider computes rather than stores are computed here
// for both kinds of store:
//   store     PR_ENTRYID (the store entry ID given), PR_RECORD_KEY,
//             PR_STORE_RECORD_KEY, PR_STORE_ENTRYID, PR_STORE_SUPPORT_MASK
//             (STORE_UNICODE_OK only for Unicode files), PR_MDB_PROVIDER,
//             PR_OBJECT_TYPE
//   folder    PR_ENTRYID and PR_RECORD_KEY (the PST entry ID of its node),
//             PR_PARENT_ENTRYID, PR_FOLDER_FLAGS (0x4 normal, 0x2 search
//             folder), PR_FOLDER_TYPE, PR_SUBFOLDERS / PR_CONTENT_COUNT when
//             absent, PR_INSTANCE_KEY, the store keys and support mask
//   message   the same identifiers (none for an embedded message),
//             PR_MESSAGE_SIZE when absent (the size of its properties,
//             recipients and attachments), and PR_BODY_W for an item that
//             stores only PR_RTF_COMPRESSED: the text of the RTF
//   attach    PR_ATTACH_NUM, PR_OBJECT_TYPE, PR_ATTACH_SIZE when absent
//   rows      recipient rows get PR_ROWID; every row PR_INSTANCE_KEY
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/backend.h"

namespace Talvex::Platform::Mapi {

std::shared_ptr<MsgStore> OpenStoreOver(std::shared_ptr<StoreBackend> backend, EntryId storeEntryId);

// The address object of a one-off entry ID; MAPI_E_INVALID_ENTRYID when the
// bytes are not a well-formed one-off.
HRESULT OpenOneOff(const EntryId& entryId, std::shared_ptr<MailUser>& out);

// Identity of two entry IDs: PST entry IDs by record key and node, one-offs
// by address type and address (case-insensitive), anything else bytewise.
bool SameEntryId(const EntryId& a, const EntryId& b);

// What a store of OpenStoreOver found damaged and read round, each text
// naming the node and the reason (StoreBackend::Damage, FolderData::damage);
// empty for a sound file and for any other store. Items lost to the damage
// are not listed here: opening them fails, as for any damaged item.
std::vector<std::string> DamageOfStore(const MsgStore& store);
// The file a store of OpenStoreOver reads (StoreBackend::File); none for a
// store built in memory and for any other store.
std::optional<StoreFile> FileOfStore(const MsgStore& store);
std::vector<std::string> DamageOfFolder(const Folder& folder);
// Whether the store's map of named properties is damaged and the message
// (with its recipients, attachments and attached messages) holds values
// under names that map no longer tells: read by name, they are absent.
// False for any other store.
bool LosesNamedValues(const Message& message);
// Whether the folder's table of subfolders / of messages could not be read
// whole (FolderData::subfoldersPartial, messagesPartial): the children found
// are then not all it had. False for any other store.
bool SubfoldersReadInPart(const Folder& folder);
bool MessagesReadInPart(const Folder& folder);
// Of the store's damage, the normal messages no walk of its folders meets
// (StoreBackend::UnreachableMessages): what an import of the file must
// count as lost, since no folder will ever offer them.
std::vector<UnreachableMessage> UnreachableMessagesOfStore(const MsgStore& store);
// Of the store's damage, the index pages that failed their checks
// (StoreBackend::IndexDamage): items they listed may be gone unseen.
std::vector<std::string> IndexDamageOfStore(const MsgStore& store);
// The parts of the store's map of named properties that could not be read
// (StoreBackend::NameMapDamage).
std::vector<std::string> NameMapDamageOfStore(const MsgStore& store);

}  // namespace Talvex::Platform::Mapi
