/*
 * Renders the reader's errors as English text: a fixed name for each error code, ids in uppercase
 * hexadecimal, and an Error with an optional node prefix.
 */
#include "platform/pst/result.h"

#include <cstdio>

namespace Talvex::Pst {

const char* ErrorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::Io: return "I/O error";
    case ErrorCode::NotPst: return "not a PST/OST file";
    case ErrorCode::Unsupported: return "unsupported";
    case ErrorCode::BadChecksum: return "checksum mismatch";
    case ErrorCode::BadSignature: return "signature mismatch";
    case ErrorCode::OutOfRange: return "out of range";
    case ErrorCode::BadStructure: return "damaged structure";
    case ErrorCode::NotFound: return "not found";
    case ErrorCode::TooDeep: return "tree too deep or looping";
    }
    // Reached only for a value that matches no enumerator.
    return "error";
}

std::string Hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

std::string Error::ToString() const {
    std::string out;
    // A nid of 0 means the whole file, so no node prefix is written.
    if (nid != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "node 0x%X: ", nid);
        out = buf;
    }
    // An empty message falls back to the code's name, e.g. "node 0x21: not found".
    out += message.empty() ? ErrorCodeName(code) : message;
    return out;
}

}  // namespace Talvex::Pst
