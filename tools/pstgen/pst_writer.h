// Writes an in-memory message store as a PST file.
#pragma once

#include <string>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/crypt.h"

namespace Talvex::PstGen {

struct WriteOptions {
    Crypt crypt = Crypt::Permute;
};

// Writes `store` to `path` (Unicode PST). On failure the partial file is
// removed and `error` says why.
bool WritePst(const Platform::Mapi::MemoryStore& store, const std::string& path, const WriteOptions& options,
              std::string& error);

// UTF-8 text as UTF-16LE bytes (invalid sequences become U+FFFD).
std::string Utf16le(const std::string& utf8);

}  // namespace Talvex::PstGen
