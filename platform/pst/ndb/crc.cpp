#include "platform/pst/ndb/crc.h"

#include <zlib.h>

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

}  // namespace Talvex::Pst
