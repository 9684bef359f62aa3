// The stores the interface tests run against: PST files through the reader
// and an in-memory store built to hold the same kinds of items.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi/memory_store.h"

namespace Talvex::Platform::Mapi::Testing {

// Inbox with plain mails and one with two embedded messages, a contact and a
// distribution list with one-off members, an appointment with named
// properties.
std::shared_ptr<MemoryStore> BuildSampleMemoryStore();

// FILETIME of 2011-06-15 (between the dated test items).
constexpr int64_t kMidTime = 129527136000000000;

}  // namespace Talvex::Platform::Mapi::Testing
