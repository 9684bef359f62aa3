/*
 * Builds an in-memory store from a pstgen JSON description and keeps both the backing MemoryStore
 * and a MsgStore opened over it. Data finds a message by exact subject by scanning the backend
 * directly. Open reuses that lookup and then opens the message by entry ID through the MAPI store.
 */
#include "tests/support/described_store.h"

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/store_objects.h"
#include "tools/pstgen/describe.h"

namespace Talvex::TestSupport {

namespace M = Platform::Mapi;

DescribedStore::DescribedStore(const std::string& json) {
    PstGen::Described described = PstGen::Describe(json, ".");
    backend_ = std::make_shared<M::MemoryStore>(std::move(described.store));
    store_ = M::OpenStoreOver(backend_, "store");
}

std::shared_ptr<M::MessageData> DescribedStore::Data(const std::string& subject) const {
    for (const auto& [nid, message] : backend_->Messages()) {
        const M::PropValue v = M::GetFromMap(message->props, M::PR_SUBJECT_W, false);
        // A message without a subject makes GetFromMap return an error value and is passed over.
        if (!v.IsError() && v.s == subject) return message;
    }
    return nullptr;
}

std::shared_ptr<M::Message> DescribedStore::Open(const std::string& subject) const {
    const auto data = Data(subject);
    if (!data) return nullptr;
    uint32_t type = 0;
    std::shared_ptr<M::Unknown> object;
    // A failed open returns null rather than recording a test failure.
    if (M::Failed(store_->OpenEntry(M::MakePstEntryId(backend_->RecordKey(), data->nid), 0, type, object)))
        return nullptr;
    return std::dynamic_pointer_cast<M::Message>(object);
}

}  // namespace Talvex::TestSupport
