// One large value of a PST read two ways, for the memory test and the
// benchmark of the store's streams: with the PST reader alone, and through
// the MAPI store's OpenProperty stream. Each read runs in a fresh child
// process, so that the peak memory it measures is its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bench/msg/peak_memory.h"
#include "platform/mapi/pst_store.h"
#include "platform/pst/pst.h"

namespace Talvex::Platform::Mapi::LargeValueReads {

using Msg::PeakMemory::InChild;

constexpr uint32_t kChunk = 1 << 20;

// The message of the store's Inbox with subject `subject` (the first
// message when `subject` is empty).
inline std::shared_ptr<Message> InboxMessage(const std::string& pst, const std::string& subject,
                                             std::shared_ptr<MsgStore>& store) {
    if (Failed(OpenPstStore(pst, store))) return nullptr;
    std::string inboxId, explicitClass;
    uint32_t type = 0;
    std::shared_ptr<Unknown> object;
    if (Failed(store->GetReceiveFolder("IPM.Note", 0, inboxId, explicitClass)) ||
        Failed(store->OpenEntry(inboxId, 0, type, object)))
        return nullptr;
    auto inbox = std::dynamic_pointer_cast<Folder>(object);
    std::shared_ptr<Table> table;
    RowSet rows;
    const std::vector<uint32_t> columns = {PR_ENTRYID, PR_SUBJECT_W};
    if (!inbox || Failed(inbox->GetContentsTable(MAPI_UNICODE, table)) ||
        Failed(QueryAllRows(*table, &columns, nullptr, nullptr, rows)))
        return nullptr;
    for (const auto& row : rows) {
        if (!subject.empty() && row[1].s != subject) continue;
        if (Failed(store->OpenEntry(row[0].s, 0, type, object))) return nullptr;
        return std::dynamic_pointer_cast<Message>(object);
    }
    return nullptr;
}

// Attachment `index` of the first message of the Inbox, through the store.
inline std::shared_ptr<Attach> StoreAttachment(const std::string& pst, size_t index, std::shared_ptr<MsgStore>& store) {
    auto message = InboxMessage(pst, "", store);
    std::shared_ptr<Attach> attach;
    if (!message || Failed(message->OpenAttach(static_cast<uint32_t>(index), 0, attach))) return nullptr;
    return attach;
}

// The first message of the first folder below the top of the store that has
// messages (the Inbox of the fixtures), with the PST reader alone.
inline std::optional<Pst::Message> PstFirstMessage(const Pst::Store& store) {
    auto top = store.IpmSubtree();
    auto folders = top ? top->SubfolderIds() : Pst::Result<std::vector<Pst::Nid>>(top.error());
    if (!folders) return std::nullopt;
    for (Pst::Nid folderNid : *folders) {
        auto folder = store.OpenFolder(folderNid);
        auto ids = folder ? folder->MessageIds() : Pst::Result<std::vector<Pst::Nid>>(folder.error());
        if (!ids || ids->empty()) continue;
        auto message = store.OpenMessage(ids->front());
        if (message) return *message;
        return std::nullopt;
    }
    return std::nullopt;
}

// Attachment `index`'s data of that message, with the PST reader alone.
inline std::optional<Pst::ValueStream> PstAttachmentData(const Pst::Store& store, size_t index) {
    auto message = PstFirstMessage(store);
    if (!message) return std::nullopt;
    auto table = message->AttachmentTable();
    if (!table || !table->has_value() || (*table)->RowCount() <= index) return std::nullopt;
    auto rowId = (*table)->RowId(index);
    auto attachment = rowId ? message->OpenAttachment(*rowId) : Pst::Result<Pst::Attachment>(rowId.error());
    auto data = attachment ? attachment->OpenData() : Pst::Result<Pst::ValueStream>(attachment.error());
    if (!data) return std::nullopt;
    return *data;
}

// Reads a stream to its end in chunks; the bytes read, or nullopt on error.
inline std::optional<uint64_t> Drain(Stream& stream, std::string& chunk) {
    uint64_t total = 0;
    for (;;) {
        uint32_t n = 0;
        if (Failed(stream.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), n))) return std::nullopt;
        if (n == 0) return total;
        total += n;
    }
}

inline std::optional<uint64_t> Drain(Pst::ValueStream& stream, std::string& chunk) {
    uint64_t total = 0;
    for (;;) {
        auto n = stream.Read({reinterpret_cast<uint8_t*>(chunk.data()), chunk.size()});
        if (!n) return std::nullopt;
        if (*n == 0) return total;
        total += *n;
    }
}

}  // namespace Talvex::Platform::Mapi::LargeValueReads
