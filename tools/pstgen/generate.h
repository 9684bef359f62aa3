// Benchmark corpora: a store filled with generated items, the same for the
// same seed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mapi/memory_store.h"

namespace Talvex::PstGen {

enum class SizeProfile { Mail, Mixed, Contacts };

struct GenerateOptions {
    uint32_t messages = 1000;
    uint64_t seed = 1;
    // Mail: text mails of a few KB, one in ten with an attachment up to 200 KB.
    // Mixed: also HTML mails, contacts and tasks, and rare attachments up to 25 MB.
    // Contacts: only contacts, every field filled as Outlook fills a card
    // (one in ten with a picture), and one distribution list in twenty items.
    SizeProfile profile = SizeProfile::Mail;
};

Platform::Mapi::MemoryStore Generate(const GenerateOptions& options);

// `size` bytes that depend only on `seed` (attachment payloads of any size).
std::string PseudoRandomBytes(uint64_t size, uint64_t seed);

}  // namespace Talvex::PstGen
