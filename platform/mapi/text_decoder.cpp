#include "platform/mapi/text_decoder.h"

#include <algorithm>
#include <cerrno>

#include "platform/text/codepage.h"

namespace Talvex::Platform::Mapi {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsHighSurrogate(const std::string& b, size_t at) {
    const unsigned unit = uint8_t(b[at]) | (unsigned(uint8_t(b[at + 1])) << 8);
    return unit >= 0xD800 && unit < 0xDC00;
}

}  // namespace

TextDecoder::TextDecoder(uint32_t codePage) {
    std::string_view name = IconvNameForCodePage(codePage);
    if (codePage == 1200) {
        utf16_ = true;
        return;
    }
    unit_ = codePage == 1201 ? 2 : 1;
    cd_ = iconv_open("UTF-8", name.empty() ? "CP1252" : std::string(name).c_str());
}

TextDecoder::~TextDecoder() {
    if (cd_ != kNoConverter) iconv_close(cd_);
}

void TextDecoder::Feed(std::string_view piece, std::string& out) {
    waiting_.append(piece);
    if (utf16_) FeedUtf16(out);
    else FeedCodePage(false, out);
}

void TextDecoder::Finish(std::string& out) {
    if (utf16_) Emit(Utf16LeToUtf8(waiting_), out);
    else FeedCodePage(true, out);
    waiting_.clear();
    heldNuls_ = 0;  // trailing NULs end the text, they are not part of it
}

void TextDecoder::FeedUtf16(std::string& out) {
    // Whole code units only, and a high surrogate waits for its partner.
    size_t whole = waiting_.size() & ~size_t(1);
    if (whole >= 2 && IsHighSurrogate(waiting_, whole - 2)) whole -= 2;
    Emit(Utf16LeToUtf8(std::string_view(waiting_).substr(0, whole)), out);
    waiting_.erase(0, whole);
}

// The same replacement rule as the whole-value conversion: an unconvertible
// unit becomes U+FFFD and is skipped; a truncated one only at the very end.
void TextDecoder::FeedCodePage(bool last, std::string& out) {
    std::string text;
    if (cd_ == kNoConverter) {
        text.assign(waiting_);  // no converter at all: the bytes as they are
        waiting_.clear();
        Emit(text, out);
        return;
    }
    char* src = waiting_.data();
    size_t srcLeft = waiting_.size();
    char buffer[4096];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
        text.append(buffer, size_t(dst - buffer));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL && !last) break;  // the rest of the character is in the next piece
        text.append(kReplacement);
        size_t skip = std::min(unit_, srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    if (last) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        text.append(buffer, size_t(dst - buffer));
    }
    waiting_.erase(0, waiting_.size() - srcLeft);
    Emit(text, out);
}

void TextDecoder::Emit(std::string_view text, std::string& out) {
    size_t end = text.find_last_not_of('\0');
    if (end == std::string_view::npos) {
        heldNuls_ += text.size();
        return;
    }
    out.append(heldNuls_, '\0');
    out.append(text.substr(0, end + 1));
    heldNuls_ = text.size() - end - 1;
}

}  // namespace Talvex::Platform::Mapi
