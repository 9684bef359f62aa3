// A small store that exercises every structure the writer produces.
#pragma once

#include <string>

#include "platform/mapi/memory_store.h"

namespace Talvex::PstGen::Testing {

// Deterministic attachment bytes of `size` bytes.
std::string PatternBytes(size_t size, unsigned seed);
// A store with the standard folders, a folder "Projekte Ä" holding
// `bulkMessages` small messages, and in the Inbox: a mail with two recipients,
// a 20000-byte attachment and an embedded message (which itself carries an
// attachment), and a mail with a 100 KB body.
Platform::Mapi::MemoryStore SampleStore(int bulkMessages);

}  // namespace Talvex::PstGen::Testing
