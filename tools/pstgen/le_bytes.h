// Little-endian integers appended to byte strings, as every PST structure
// stores them.
#pragma once

#include <cstdint>
#include <string>

namespace Talvex::PstGen {

template <typename T>
void Append(std::string& s, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
}

}  // namespace Talvex::PstGen
