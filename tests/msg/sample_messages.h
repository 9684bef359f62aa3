// Messages built in the in-memory store for the .msg tests: what each holds
// is known exactly, so the readers' view of the written file can be compared
// with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/memory_store.h"

namespace Talvex::Platform::Msg::Samples {

struct SampleMessage;

struct SampleAttachment {
    std::string fileName;
    std::string mimeType;
    std::string bytes;           // empty for a generated or embedded one
    uint64_t generatedSize = 0;  // > 0: pseudo-random bytes made on demand
    bool failRead = false;       // the store cannot read the data
    std::shared_ptr<Mapi::MessageData> embedded;
    std::shared_ptr<SampleMessage> embeddedSample;  // what `embedded` was built from
};

struct SampleRecipient {
    std::string name, address;
    uint32_t type = Mapi::MAPI_TO;
};

struct SampleMessage {
    std::string subject;
    std::string senderName, senderAddress;
    std::vector<SampleRecipient> recipients;
    std::string body;     // plain text
    std::string html;     // PR_HTML, empty for none
    std::string rtf;      // PR_RTF_COMPRESSED bytes, empty for none
    std::string rtfText;  // the text of `rtf`
    std::vector<SampleAttachment> attachments;
};

// The message's data in the shape the in-memory store keeps.
Mapi::MessageData Build(const SampleMessage& sample);

// The generated attachment bytes of `size` (same bytes every time).
std::string GeneratedBytes(uint64_t size);

// A store with `sample` in its Inbox, and the opened message.
struct OpenedMessage {
    std::shared_ptr<Mapi::MemoryStore> backend;
    std::shared_ptr<Mapi::MsgStore> store;
    std::shared_ptr<Mapi::Message> message;
};
OpenedMessage Open(Mapi::MessageData data, const std::shared_ptr<Mapi::MemoryStore>& backend = nullptr);

}  // namespace Talvex::Platform::Msg::Samples
