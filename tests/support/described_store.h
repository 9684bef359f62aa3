// A store built in memory from a pstgen description (tools/pstgen/DESCRIPTION.md)
// and opened through the MAPI interfaces, with its messages found by subject:
// for tests that convert a few described items without writing a PST file.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/memory_store.h"

namespace Talvex::TestSupport {

class DescribedStore {
public:
    explicit DescribedStore(const std::string& json);

    // The stored data of the first message with that subject (tests change
    // it to damage the item), or null.
    std::shared_ptr<Platform::Mapi::MessageData> Data(const std::string& subject) const;
    // That message opened through the store, or null.
    std::shared_ptr<Platform::Mapi::Message> Open(const std::string& subject) const;

    Platform::Mapi::MemoryStore& Backend() const { return *backend_; }
    Platform::Mapi::MsgStore& Store() const { return *store_; }

private:
    std::shared_ptr<Platform::Mapi::MemoryStore> backend_;
    std::shared_ptr<Platform::Mapi::MsgStore> store_;
};

}  // namespace Talvex::TestSupport
