/*
 * Converts bytes in a named charset to UTF-8. UTF-8 input and pure-ASCII input are copied
 * directly; everything else goes through one iconv conversion into a preallocated buffer.
 */
#include "mime/internal/charset.h"

#include <iconv.h>

#include <cerrno>

namespace Talvex::Mime {

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string& out) {
    if (EqualsNoCase(charset, "utf-8") || EqualsNoCase(charset, "utf8") ||
        ((EqualsNoCase(charset, "us-ascii") || EqualsNoCase(charset, "ascii")) && IsAscii(bytes))) {
        out.assign(bytes);
        return true;
    }
    const std::string name(charset);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes per input byte plus 16 spare; if that is too small, iconv fails and the
    // call returns false.
    std::string result(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = result.data();
    size_t outLeft = result.size();
    size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    // A second call with no input flushes any pending shift state into the output.
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return false;
    result.resize(result.size() - outLeft);
    out = std::move(result);
    return true;
}

}  // namespace Talvex::Mime
