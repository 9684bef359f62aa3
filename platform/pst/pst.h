// PST/OST reader: the one header to include.
//
// Intended use (read-only; files from Outlook 97 ANSI to 2013+ 4K-page OST):
//
//   auto store = Talvex::Pst::Store::Open(path);          // Result<Store>
//   if (!store) report(store.error().ToString());
//   auto root = store->IpmSubtree();                       // Result<Folder>
//   for (Nid child : *root->SubfolderIds()) { auto f = store->OpenFolder(child); ... }
//   auto ids = folder.MessageIds();                        // contents table row ids
//   auto msg = store->OpenMessage(id);                     // Result<Message>
//   for (const PropValue& v : msg->Properties().All()) ... // tag, type, value
//   auto rcpt = msg->RecipientTable();                     // rows of PropValues
//   auto att = msg->OpenAttachment(rowId);                 // attachment PC
//   att->OpenData() / att->OpenEmbeddedMessage();          // streams, nested messages
//   store->Names().NameOf(0x8233);                         // named properties
//   store->EntryIdOf(nid) / store->NidOfEntryId(bytes);   // PST entry ids
//
// Every call that reads the file returns Result<T>: a damaged object fails
// with an Error naming its node and what was wrong; the rest of the file stays
// readable. Text is UTF-8; String8 values are converted from the object's code
// page (PidTagMessageCodepage, else Store::DefaultCodePage()) and their raw
// bytes are kept in PropValue::bytes. Objects share the mapped file and a
// bounded block cache; they may outlive the Store object they came from.
//
// Layers: ndb/ (header, pages, blocks, B-trees, CRC, encryption), ltp/ (heap,
// BTH, property and table contexts), messaging/ (store, folders, messages,
// attachments, named properties, entry ids); internal/ (B-trees, block cache
// and checks, file scan, node recovery, byte reads) is this reader's own and
// is included by nothing outside it but its tests.
#pragma once

#include "platform/pst/ltp/prop_value.h"
#include "platform/pst/ltp/property_context.h"
#include "platform/pst/ltp/stream.h"
#include "platform/pst/ltp/table_context.h"
#include "platform/pst/messaging/entry_id.h"
#include "platform/pst/messaging/name_map.h"
#include "platform/pst/messaging/store.h"
#include "platform/pst/ndb/ndb.h"
#include "platform/pst/ndb/types.h"
#include "platform/pst/result.h"
#include "platform/text/codepage.h"
