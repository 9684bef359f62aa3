// Compressed RTF (the PR_RTF_COMPRESSED format): LZFu and the uncompressed
// MELA form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Talvex::Platform::Rtf {

enum class RtfStatus {
    Ok,
    TooShort,     // fewer than 16 header bytes, or sizes that do not fit the data
    UnknownType,  // neither LZFu nor MELA
    BadCrc,       // LZFu data whose CRC does not match the header
    Corrupt,      // the token stream ends before the output is complete
};

const char* RtfStatusText(RtfStatus status);

// The CRC-32 of the PST format (reflected 0xEDB88320, initial 0, no final XOR).
uint32_t Crc32(std::string_view data, uint32_t crc = 0);

// Decompresses `in` into `out`. On any status but Ok, `out` holds what could
// be recovered, which the caller must not take for the whole text.
[[nodiscard]] RtfStatus Decompress(std::string_view in, std::string& out);

// LZFu-compresses `rtf` (with the end reference and the CRC).
std::string CompressLzfu(std::string_view rtf);

// The uncompressed MELA form: header and the RTF verbatim.
std::string WrapUncompressed(std::string_view rtf);

}  // namespace Talvex::Platform::Rtf
