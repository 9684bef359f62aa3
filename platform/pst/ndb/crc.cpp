#include "platform/pst/ndb/crc.h"

#include <zlib.h>

#include <array>
#include <bit>

namespace Talvex::Pst {

// zlib's CRC-32 is the same polynomial with the register inverted on entry
// and exit; undoing both inversions gives the PST CRC at zlib's speed.
uint32_t PstCrc(const uint8_t* data, size_t size, uint32_t crc) {
    uLong c = crc ^ 0xFFFFFFFFu;
    while (size > 0) {
        uInt n = size > (1u << 30) ? (1u << 30) : uInt(size);
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return uint32_t(c) ^ 0xFFFFFFFFu;
}

std::optional<FlippedBit> FindFlippedBit(const uint8_t* data, size_t size, uint32_t storedCrc) {
    const uint32_t syndrome = PstCrc(data, size) ^ storedCrc;
    if (syndrome == 0) return std::nullopt;
    if (std::popcount(syndrome) == 1) return FlippedBit{true, 0, 0};
    // The CRC of bit b of the last byte, then of each earlier byte: each
    // step back is one more zero byte clocked through the register.
    const uint8_t zero = 0;
    std::array<uint32_t, 8> reg;
    for (int b = 0; b < 8; ++b) {
        const uint8_t bit = uint8_t(1u << b);
        reg[b] = PstCrc(&bit, 1);
    }
    for (size_t back = 0; back < size; ++back) {
        for (int b = 0; b < 8; ++b) {
            if (reg[b] == syndrome) return FlippedBit{false, size - 1 - back, uint8_t(1u << b)};
            reg[b] = PstCrc(&zero, 1, reg[b]);
        }
    }
    return std::nullopt;
}

}  // namespace Talvex::Pst
