// The CRC-32 of the PST format: reflected polynomial 0xEDB88320, register
// starting at 0, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Talvex::Pst {

uint32_t PstCrc(const uint8_t* data, size_t size, uint32_t crc = 0);

// Signature of a page or block: derived from its file offset and id.
inline uint16_t PstSignature(uint64_t ib, uint64_t bid) {
    uint32_t x = uint32_t(ib ^ bid);
    return uint16_t((x >> 16) ^ x);
}

// Where one flipped bit lies in bytes whose CRC does not match.
//
// With the register starting at 0 and no final inversion the CRC is linear:
// the CRC of the damaged bytes xor the stored CRC depends only on the
// flipped bits, and every single bit of a page or block gives a different
// value, so one flipped bit is found exactly and corrected. Damage of more
// bits gives, by chance, the value of a single bit with probability (bits
// covered) / 2^32: about 1 in 66 000 for the largest block, 1 in 1 000 000
// for a page; structure checks after the correction lower it further.
struct FlippedBit {
    bool inCrc = false;  // the stored CRC itself is off by one bit: the bytes are intact
    size_t byte = 0;     // else: data[byte] ^= mask restores the bytes
    uint8_t mask = 0;
};
// nullopt when the CRC matches or the damage is not one bit.
std::optional<FlippedBit> FindFlippedBit(const uint8_t* data, size_t size, uint32_t storedCrc);

}  // namespace Talvex::Pst
