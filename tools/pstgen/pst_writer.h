// Writes an in-memory message store as a PST file.
#pragma once

#include <string>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/crypt.h"

namespace Talvex::PstGen {

struct WriteOptions {
    Crypt crypt = Crypt::Permute;
    // ANSI (Outlook 97-2002) instead of Unicode: text is stored as Windows-1252
    // (characters outside it become '?').
    bool ansi = false;
    // The 4096-byte-page layout of Outlook 2013 OST files (Unicode; blocks
    // stored uncompressed).
    bool fourK = false;
};

// Writes `store` to `path`. On failure the partial file is
// removed and `error` says why.
bool WritePst(const Platform::Mapi::MemoryStore& store, const std::string& path, const WriteOptions& options,
              std::string& error);

// UTF-8 text as UTF-16LE bytes (invalid sequences become U+FFFD).
std::string Utf16le(const std::string& utf8);
// UTF-16LE text as Windows-1252 bytes ('?' for what it cannot hold).
std::string Cp1252(const std::string& utf16le);

}  // namespace Talvex::PstGen
