// Little-endian field access. Callers check bounds before reading.
#pragma once

#include <cstdint>
#include <cstring>

namespace Talvex::Pst {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
// A 4- or 8-byte field, as BIDs and offsets are in ANSI and Unicode files.
inline uint64_t LeN(const uint8_t* p, bool wide) { return wide ? Le64(p) : Le32(p); }

}  // namespace Talvex::Pst
