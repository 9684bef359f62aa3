/*
 * Encodes bytes as Base64, either as CRLF-ended lines of kLineLength characters or as one unbroken
 * line, and decodes Base64 leniently. EncodeGroups turns whole 3-byte groups into characters
 * through a precomputed table of character pairs, and EncodeTail pads the last 1 or 2 bytes.
 * EncodedSize gives the exact output length of EncodeTo, so EncodeAppend resizes the string once
 * and EncodeTo fills it in place.
 */
#include "mime/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Talvex::Mime {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit input value: one lookup per half of
// a 3-byte group is what makes the encoder keep up with memory bandwidth.
struct PairTable {
    // Entries 2*v and 2*v+1 hold the characters for the high and low six bits of the 12-bit value
    // v; "Man" (0x4D616E) splits into 0x4D6, giving "TW", and 0x16E, giving "Fu".
    std::array<char, 8192> chars{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 63];
        }
    }
};
constexpr PairTable kPairs;

struct DecodeTable {
    std::array<int8_t, 256> value{};
    constexpr DecodeTable() {
        // Every byte starts as -1, so Decode skips anything outside the alphabet; '=' never
        // reaches the table because Decode stops on it first.
        for (auto& v : value) v = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr DecodeTable kDecode;

inline char* EncodeGroups(const unsigned char* in, size_t groups, char* out) {
    // Two groups per step: four table lookups, one 8-byte store.
    for (; groups >= 2; groups -= 2, in += 6, out += 8) {
        const uint32_t a = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        const uint32_t b = (uint32_t{in[3]} << 16) | (uint32_t{in[4]} << 8) | in[5];
        uint16_t pairs[4];
        std::memcpy(&pairs[0], &kPairs.chars[2 * (a >> 12)], 2);
        std::memcpy(&pairs[1], &kPairs.chars[2 * (a & 0xFFF)], 2);
        std::memcpy(&pairs[2], &kPairs.chars[2 * (b >> 12)], 2);
        std::memcpy(&pairs[3], &kPairs.chars[2 * (b & 0xFFF)], 2);
        std::memcpy(out, pairs, 8);
    }
    for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
    }
    return out;
}

// The final 1 or 2 bytes with padding.
inline char* EncodeTail(const unsigned char* in, size_t n, char* out) {
    if (n == 0) return out;
    // A missing second byte counts as zero: the single byte 0x4D gives "TQ==", and two bytes give
    // three characters and one "=".
    const uint32_t v = (uint32_t{in[0]} << 16) | (n > 1 ? uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

// 72 characters carry 54 input bytes, so each full line holds only whole 3-byte groups.
constexpr size_t kBytesPerLine = Base64::kLineLength / 4 * 3;

}  // namespace

size_t Base64::EncodedSize(size_t n) {
    // Example: n=54 gives 72 characters plus CR LF, 74 in all; n=55 gives 76 characters on two
    // lines, 80 in all; n=0 gives 0.
    const size_t chars = (n + 2) / 3 * 4;
    const size_t lines = (chars + kLineLength - 1) / kLineLength;
    return chars + 2 * lines;
}

void Base64::EncodeTo(const void* data, size_t n, char* out) {
    auto in = static_cast<const unsigned char*>(data);
    while (n >= kBytesPerLine) {
        out = EncodeGroups(in, kBytesPerLine / 3, out);
        *out++ = '\r';
        *out++ = '\n';
        in += kBytesPerLine;
        n -= kBytesPerLine;
    }
    // When the input fills whole lines, the last line end is already written, which matches
    // EncodedSize.
    if (n == 0) return;
    out = EncodeGroups(in, n / 3, out);
    out = EncodeTail(in + n / 3 * 3, n % 3, out);
    *out++ = '\r';
    *out = '\n';
}

void Base64::EncodeAppend(std::string_view data, std::string& out) {
    const size_t old = out.size();
    out.resize(old + EncodedSize(data.size()));
    EncodeTo(data.data(), data.size(), out.data() + old);
}

std::string Base64::Encode(std::string_view data) {
    std::string out;
    EncodeAppend(data, out);
    return out;
}

void Base64::EncodeLineAppend(std::string_view data, std::string& out) {
    const size_t old = out.size();
    // The size is EncodedSize without line ends; for example, 5 bytes give 8 characters.
    out.resize(old + (data.size() + 2) / 3 * 4);
    auto in = reinterpret_cast<const unsigned char*>(data.data());
    char* p = EncodeGroups(in, data.size() / 3, out.data() + old);
    EncodeTail(in + data.size() / 3 * 3, data.size() % 3, p);
}

std::string Base64::Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        // The table holds -1 for bytes outside the alphabet, else 0..63.
        const int v = kDecode.value[static_cast<unsigned char>(c)];  // NOLINT(bugprone-signed-char-misuse)
        if (v < 0) continue;
        // Once bits drops below 8 after the subtraction, the shift and mask take the next whole
        // byte, and bits pushed out of the 32-bit acc no longer matter. Example: "TQ" gives 19 and
        // 16, then 0x4D, and the 4 leftover bits are dropped.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace Talvex::Mime
