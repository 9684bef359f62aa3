// The CRC-32 of the PST format: reflected polynomial 0xEDB88320, register
// starting at 0, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Talvex::Pst {

uint32_t PstCrc(const uint8_t* data, size_t size, uint32_t crc = 0);

// Signature of a page or block: derived from its file offset and id.
inline uint16_t PstSignature(uint64_t ib, uint64_t bid) {
    uint32_t x = uint32_t(ib ^ bid);
    return uint16_t((x >> 16) ^ x);
}

}  // namespace Talvex::Pst
