#pragma once
// Base64 content transfer encoding: lines of 72 characters, each ended by
// CR LF, the last one shorter, "=" padding.
#include <cstddef>
#include <string>
#include <string_view>

namespace Talvex::Mime {

class Base64 {
public:
    static constexpr size_t kLineLength = 72;

    // Exact size of the line-broken encoding of n bytes.
    static size_t EncodedSize(size_t n);
    // Writes exactly EncodedSize(n) characters to out.
    static void EncodeTo(const void* data, size_t n, char* out);
    static void EncodeAppend(std::string_view data, std::string& out);
    static std::string Encode(std::string_view data);

    // One unbroken line, for encoded words.
    static void EncodeLineAppend(std::string_view data, std::string& out);

    // Skips every character outside the alphabet and stops at the padding, so
    // line ends, stray spaces and a truncated tail never make it fail.
    static std::string Decode(std::string_view text);
};

}  // namespace Talvex::Mime
