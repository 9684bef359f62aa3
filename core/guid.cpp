/*
 * Fills 16 bytes from std::random_device, sets the version-4 and variant bits, and renders them as
 * lower-case hex in 8-4-4-4-12 groups joined by underscores, with a fixed suffix.
 */
#include "core/guid.h"

#include <cstdio>
#include <random>

#include "core/log.h"

namespace Talvex {

std::string GetGUID() {
    unsigned char bytes[16];
    try {
        // The kernel's random source: identifiers of two imports must never meet.
        std::random_device source;
        for (size_t i = 0; i < sizeof bytes; i += 4) {
            const unsigned int r = source();
            // Each draw fills four bytes, lowest byte first, so four draws cover all 16.
            for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
        }
    } catch (const std::exception& e) {
        LogMessage("GetGUID: CoCreateGuid Failed: %0x", 0x80004005u);
        return {};
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[64];
    // The 36-character text plus the 7-character suffix is 43 characters, well within the 64-byte
    // buffer.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x_%02x%02x_%02x%02x_%02x%02x_%02x%02x%02x%02x%02x%02x_zaduva",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace Talvex
