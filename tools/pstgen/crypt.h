// The byte-level pieces of the PST file format a writer needs: the CRC used by
// headers, pages and blocks, block signatures and the two block ciphers.
#pragma once

#include <cstdint>
#include <string>

namespace Talvex::PstGen {

enum class Crypt : uint8_t { None = 0, Permute = 1, Cyclic = 2 };

// Reflected CRC-32 (poly 0xEDB88320) starting at 0 without final inversion.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);
uint16_t Signature(uint64_t ib, uint64_t bid);
// Encrypts a data block's bytes in place; `bid` keys the cyclic cipher.
void Encrypt(Crypt crypt, std::string& bytes, uint64_t bid);

}  // namespace Talvex::PstGen
