// Block encryption of the PST format: "compressible" (a byte permutation)
// and "high" (a cyclic cipher keyed by the block id). Only data blocks are
// encrypted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pst/ndb/types.h"

namespace Talvex::Pst {

void PermuteDecode(uint8_t* data, size_t size);
void PermuteEncode(uint8_t* data, size_t size);
// Its own inverse: the same call encrypts and decrypts.
void CyclicCrypt(uint8_t* data, size_t size, uint32_t key);
// Decrypts a data block in place according to the file's method.
void DecryptBlock(CryptMethod method, uint8_t* data, size_t size, Bid bid);

}  // namespace Talvex::Pst
