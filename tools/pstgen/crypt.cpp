#include "tools/pstgen/crypt.h"

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/crypt.h"

namespace Talvex::PstGen {

// The reader's CRC and ciphers serve the writer too: files the writer makes
// are checked by independent readers (pffexport, readpst), so a mistake the
// two would share cannot go unnoticed.
uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
    return Pst::PstCrc(static_cast<const uint8_t*>(data), size, crc);
}

uint16_t Signature(uint64_t ib, uint64_t bid) { return Pst::PstSignature(ib, bid); }

void Encrypt(Crypt crypt, std::string& bytes, uint64_t bid) {
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    if (crypt == Crypt::Permute) {
        Pst::PermuteEncode(data, bytes.size());
    } else if (crypt == Crypt::Cyclic) {
        Pst::CyclicCrypt(data, bytes.size(), static_cast<uint32_t>(bid));
    }
}

}  // namespace Talvex::PstGen
