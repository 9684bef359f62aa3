/*
 * Reshapes a store that already has the standard folders into the folder layout of an Exchange
 * cache file, and makes the Exchange-form folder entry IDs that layout carries. UseExchangeLayout
 * relies on the standard folders being present: it moves the IPM subtree and looks up the Inbox by
 * name. It then removes the store's special-folder pointers and sets entry IDs from
 * ExchangeFolderEntryId on both the Inbox and the root.
 */
#include "tools/pstgen/exchange_layout.h"

#include "tools/pstgen/le_bytes.h"

namespace Talvex::PstGen {

using namespace Talvex::Platform::Mapi;

namespace {

const char kMailboxGuid[] = "\x5A\x1B\x7E\x02\x9C\x44\x3F\x4B\x8D\x11\x60\x2E\x93\xA4\x55\x10";
const char kDatabaseGuid[] = "\xC7\x09\x31\x6B\x22\xD0\x8E\x47\xB4\x0F\x91\x3A\x6C\x5E\x27\x88";

MessageData Item(const std::string& cls, const std::string& subject) {
    MessageData m;
    SetProp(m.props, Text(PR_MESSAGE_CLASS_W, cls));
    SetProp(m.props, Text(PR_SUBJECT_W, subject));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, 1));
    return m;
}

}  // namespace

std::string ExchangeFolderEntryId(uint64_t globalCounter) {
    // Layout: 4 zero flag bytes, the 16-byte mailbox GUID, a 2-byte folder type, the 16-byte
    // database GUID, a 6-byte counter and 2 zero pad bytes, 46 bytes in all.
    std::string id(4, '\0');
    id.append(kMailboxGuid, 16);
    id += std::string("\x01\x00", 2);  // private folder
    id.append(kDatabaseGuid, 16);
    // Writes six bytes, most significant first, so bits above 48 are dropped. Example: counter
    // 0x100 gives 00 00 00 00 01 00.
    for (int shift = 40; shift >= 0; shift -= 8) id += static_cast<char>((globalCounter >> shift) & 0xFF);
    id += std::string(2, '\0');
    return id;
}

void UseExchangeLayout(MemoryStore& store) {
    const Nid root = store.RootFolder();
    const Nid mailbox = store.AddFolder(root, "Root - Mailbox", "");
    // The user's folders now sit under Root - Mailbox, and their subtree is renamed IPM_SUBTREE.
    store.MoveFolder(store.IpmSubtree(), mailbox);
    store.SetFolderProp(store.IpmSubtree(), Text(PR_DISPLAY_NAME_W, "IPM_SUBTREE"));
    for (const char* hidden : {"Common Views", "Deferred Action", "Schedule", "Shortcuts", "Views"})
        store.AddFolder(mailbox, hidden, "");
    const Nid finder = store.AddFolder(mailbox, "Finder", "");
    store.AddSearchFolder(finder, "Unread Mail");
    const Nid freeBusy = store.AddFolder(mailbox, "Freebusy Data", "");
    store.AddMessage(freeBusy, Item("IPM.Microsoft.ScheduleData.FreeBusy", "Not to import: free/busy data"));
    const Nid publicRoot = store.AddFolder(root, "Root - Public", "");
    const Nid publicTree = store.AddFolder(publicRoot, "IPM_SUBTREE", "");
    const Nid publicFolder = store.AddFolder(publicTree, "Company News", "IPF.Note");
    store.AddMessage(publicFolder, Item("IPM.Post", "Not to import: public folder post"));

    // After this, the store object names none of these folders; the mailbox root's entry ID set
    // next is what remains.
    for (uint32_t tag : {PR_IPM_SUBTREE_ENTRYID, PR_IPM_OUTBOX_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID,
                         PR_IPM_SENTMAIL_ENTRYID, 0x35E50102u, 0x35E60102u, PR_FINDER_ENTRYID})
        store.RemoveStoreProp(tag);
    store.SetStoreProp(Binary(PR_OST_ROOT_FOLDER_ENTRYID, ExchangeFolderEntryId(1)));

    // The special-folder entry IDs of the Inbox and the root, in Exchange's
    // form: present, but naming nothing this file can open.
    const uint32_t tags[] = {PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID, PR_IPM_JOURNAL_ENTRYID,
                             PR_IPM_NOTE_ENTRYID,        PR_IPM_TASK_ENTRYID,    PR_IPM_DRAFTS_ENTRYID};
    const Nid inbox = store.FolderNamed("Inbox");
    // Counters run from 0x100, one per tag and then five for the additional list. The six tags
    // take 0x100 to 0x105 and the list takes 0x106 to 0x10A, so no two planted IDs are equal.
    uint64_t counter = 0x100;
    for (uint32_t tag : tags) {
        const std::string id = ExchangeFolderEntryId(counter++);
        store.SetFolderProp(inbox, Binary(tag, id));
        // For each tag, the Inbox and the root receive the same ID.
        store.SetFolderProp(root, Binary(tag, id));
    }
    std::vector<std::string> additional;
    for (int i = 0; i < 5; ++i) additional.push_back(ExchangeFolderEntryId(counter++));
    // Both folders get the same five-entry list.
    store.SetFolderProp(inbox, PropValue::MultiString(PR_ADDITIONAL_REN_ENTRYIDS, additional));
    store.SetFolderProp(root, PropValue::MultiString(PR_ADDITIONAL_REN_ENTRYIDS, additional));
}

}  // namespace Talvex::PstGen
