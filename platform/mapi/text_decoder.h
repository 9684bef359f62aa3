// Stored text (UTF-16LE or a code page) to UTF-8, fed in pieces, giving the
// same text as converting the whole value at once: a character split between
// two pieces is joined, and trailing NULs are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <iconv.h>

namespace Talvex::Platform::Mapi {

class TextDecoder {
public:
    // 1200 is UTF-16LE (PT_UNICODE); other code pages as a PT_STRING8 value
    // of that code page, Windows-1252 when unknown.
    explicit TextDecoder(uint32_t codePage);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Appends the UTF-8 of `piece` to `out`; bytes of an unfinished character
    // wait for the next piece.
    void Feed(std::string_view piece, std::string& out);
    // The end of the value: converts what still waits.
    void Finish(std::string& out);

private:
    void FeedUtf16(std::string& out);
    void FeedCodePage(bool last, std::string& out);
    // Appends `text` to `out`, holding back its trailing run of NULs until
    // text follows them.
    void Emit(std::string_view text, std::string& out);

    bool utf16_ = false;
    size_t unit_ = 1;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::string waiting_;  // input bytes of an unfinished character
    size_t heldNuls_ = 0;
};

}  // namespace Talvex::Platform::Mapi
