#include "store/bodies.h"

#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/mapi/rtf_stream.h"
#include "platform/text/ascii.h"
#include "platform/text/codepage.h"
#include "store/prop_text.h"
#include "store/store.h"

namespace Talvex::MAPI {

using namespace Platform::Mapi;
using Platform::HexValue;

namespace {

// Reads the whole value. Read to the end rather than to the size Stat gives:
// Stat on a stream of stored text decodes the whole value to count it, and
// the reads would then decode it a second time.
std::string ReadWhole(Stream& stream) {
    std::string out;
    HRESULT hr = ReadAll(stream, out);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    return out;
}

// Reads until a short read, growing the buffer as the design of the RTF
// reader asks (start at 10240 bytes, double what was read so far).
std::string ReadToEnd(Stream& stream) {
    std::string out(10240, '\0');
    size_t done = 0;
    for (;;) {
        uint32_t want = static_cast<uint32_t>(out.size() - done);
        uint32_t got = 0;
        HRESULT hr = stream.Read(out.data() + done, want, got);
        if (Failed(hr)) TALVEX_THROW_HR(hr);
        done += got;
        if (got < want) break;
        out.resize(done * 2);
    }
    out.resize(done);
    return out;
}

bool StartsWith(const std::string& s, size_t pos, const char* text) {
    size_t n = std::strlen(text);
    return s.size() >= pos + n && s.compare(pos, n, text) == 0;
}

// A body the store has but cannot read (a damaged file) fails the item, so
// that the walk reports it, rather than leaving the text out unnoticed.
void ThrowIfUnreadable(const PropValue& v) {
    if (v.IsError() && v.Error() != MAPI_E_NOT_FOUND && v.Error() != MAPI_E_NOT_ENOUGH_MEMORY)
        TALVEX_THROW_HR(v.Error());
}

}  // namespace

std::optional<std::string> GetPlainBody(const MapiMessage& message) {
    return ReadValueText(message.Object(), message.Prop(kBody), PR_BODY_W);
}

std::optional<std::string> GetHtmlBody(const MapiMessage& message, bool allowRtf) {
    if (message.Has(kHtml)) return message.Prop(kHtml).s;
    ThrowIfUnreadable(message.Prop(kHtml));
    std::shared_ptr<Stream> stream;
    if (Succeeded(OpenPropertyStream(message.Object(), PR_HTML, stream)) && stream) return ReadWhole(*stream);
    if (!allowRtf || (!message.Has(kStoreSupportMask) && !message.Has(kRtfInSync))) return std::nullopt;
    std::shared_ptr<Stream> compressed;
    if (Failed(OpenPropertyStream(message.Object(), PR_RTF_COMPRESSED, compressed)) || !compressed) return std::nullopt;
    std::shared_ptr<Stream> rtfStream;
    HRESULT hr = WrapCompressedRTFStream(*compressed, 0, rtfStream);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    std::string rtf = ReadToEnd(*rtfStream);
    if (!DeEncapsulateHtml(rtf)) return std::nullopt;
    LogMessage("Warning: Converting RTF to HTML, Accented characters will be lost.");
    return rtf;
}

std::optional<uint32_t> NativeBodyType(const MapiMessage& message) {
    auto mask = message.Long(kStoreSupportMask);
    if (mask && (static_cast<uint32_t>(*mask) & STORE_UNICODE_OK)) return std::nullopt;
    std::shared_ptr<Stream> compressed;
    if (Failed(OpenPropertyStream(message.Object(), PR_RTF_COMPRESSED, compressed)) || !compressed) return std::nullopt;
    RTF_WCSINFO info;
    info.flags = MAPI_NATIVE_BODY;
    info.inCodePage = static_cast<uint32_t>(message.Long(kInternetCpid).value_or(0));
    RTF_WCSRETINFO ret;
    std::shared_ptr<Stream> out;
    if (Failed(WrapCompressedRTFStreamEx(*compressed, info, out, ret))) return std::nullopt;
    return ret.streamFlags;
}

MailBodies ChooseBodies(const MapiMessage& message) {
    MailBodies bodies;
    std::string charset = CharsetForCodePage(message.CodePage());
    if (!LoadCompressedRtfLibrary()) {
        LogMessage("storeUtils::Init Failed");
    } else if (charset == "utf-8") {
        auto native = NativeBodyType(message);
        if (native && (*native == MAPI_NATIVE_BODY_TYPE_HTML || *native == MAPI_NATIVE_BODY_TYPE_PLAINTEXT)) {
            std::shared_ptr<Stream> stream;
            if (Succeeded(OpenPropertyStream(message.Object(), CHANGE_PROP_TYPE(PR_HTML, PT_STRING8), stream)) &&
                stream) {
                std::string html;
                Platform::CodePageToUtf8(ReadWhole(*stream), message.CodePage(), html);
                auto text = HtmlToPlainText(html);
                if (text && !text->empty()) {
                    bodies.plain = std::move(*text);
                    return bodies;
                }
            }
        }
    }
    bodies.plain = GetPlainBody(message);
    bodies.html = GetHtmlBody(message, true);
    return bodies;
}

bool DeEncapsulateHtml(std::string& rtf) {
    size_t from = rtf.find("\\from");
    if (from == std::string::npos || !StartsWith(rtf, from, "\\fromhtml")) return false;
    size_t in = rtf.find("\\*\\htmltag");
    if (in == std::string::npos) {
        rtf.clear();
        return true;
    }
    static const char* const kTokens[] = {"{",     "}",   "\\*\\htmltag", "\\*\\mhtmltag", "\\par", "\\tab", "\\li",
                                          "\\fi-", "\\'", "\\pntext",     "\\htmlrtf",     "\\{",   "\\}"};
    const size_t n = rtf.size();
    std::string html;
    html.reserve(n);
    long remembered = -1;
    size_t fallbackLength = 1;  // \ucN: characters that stand in for each \uN
    auto skipBlanks = [&] {
        while (in < n && (rtf[in] == ' ' || rtf[in] == '\t')) ++in;
    };
    auto readNumber = [&] {
        long v = 0;
        bool any = false;
        while (in < n && rtf[in] >= '0' && rtf[in] <= '9') {
            if (v < 100000000) v = v * 10 + (rtf[in] - '0');
            ++in;
            any = true;
        }
        return any ? v : -2;  // a tag without a number matches nothing
    };
    auto skipToBrace = [&] {
        size_t close = rtf.find('}', in);
        in = close == std::string::npos ? n : close;
    };
    auto isDigit = [&](size_t at) { return at < n && rtf[at] >= '0' && rtf[at] <= '9'; };
    // \uN (N a signed 16-bit number) after the token "\u": the UTF-16 unit;
    // then its delimiting blank and the stand-in characters are skipped.
    auto readUnicodeUnit = [&]() -> uint32_t {
        bool negative = in < n && rtf[in] == '-';
        if (negative) ++in;
        long v = readNumber();
        if (in < n && rtf[in] == ' ') ++in;
        for (size_t k = 0; k < fallbackLength && in < n && rtf[in] != '{' && rtf[in] != '}'; ++k)
            in += StartsWith(rtf, in, "\\'") ? 4 : rtf[in] == '\\' ? 2 : 1;
        in = std::min(in, n);
        return static_cast<uint32_t>((negative ? -v : v) & 0xFFFF);
    };
    auto isUnicodeWord = [&](size_t at) {
        return StartsWith(rtf, at, "\\u") && (isDigit(at + 2) || (at + 2 < n && rtf[at + 2] == '-' && isDigit(at + 3)));
    };
    while (in < n) {
        // Characters outside the RTF code page: an HTML character reference,
        // which holds in any charset, rather than the control word as text.
        if (StartsWith(rtf, in, "\\uc") && isDigit(in + 3)) {
            in += 3;
            fallbackLength = static_cast<size_t>(readNumber());
            skipBlanks();
            continue;
        }
        if (isUnicodeWord(in)) {
            in += 2;
            uint32_t unit = readUnicodeUnit();
            if (unit >= 0xD800 && unit < 0xDC00 && isUnicodeWord(in)) {
                size_t at = in;
                in += 2;
                uint32_t low = readUnicodeUnit();
                if (low >= 0xDC00 && low < 0xE000) unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                else in = at;
            }
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // half a pair names no character
            html += "&#" + std::to_string(unit) + ";";
            continue;
        }
        int token = -1;
        for (int t = 0; t < 13; ++t) {
            if (StartsWith(rtf, in, kTokens[t])) {
                token = t;
                break;
            }
        }
        if (token < 0) {
            html += rtf[in++];
            continue;
        }
        size_t start = in;
        in += std::strlen(kTokens[token]);
        switch (token) {
        case 0:
        case 1: continue;  // a group delimiter: text right after it is kept as it is
        case 2: {
            long number = readNumber();
            skipBlanks();
            if (number == remembered) skipToBrace();
            remembered = -1;
            break;
        }
        case 3: remembered = readNumber(); break;
        case 4: html += "\r\n"; break;
        case 5: html += "  "; break;
        case 6:
        case 7:
            while (in < n && rtf[in] >= '0' && rtf[in] <= '9') ++in;
            break;
        case 8: {
            int hi = in < n ? HexValue(rtf[in]) : -1;
            int lo = in + 1 < n ? HexValue(rtf[in + 1]) : -1;
            if (hi >= 0 && lo >= 0) {
                html += static_cast<char>(hi * 16 + lo);
                in += 2;
            }
            continue;  // a blank after an escaped byte is text ("caf\'e9 au lait")
        }
        case 9: skipToBrace(); break;
        case 10: {
            size_t end = rtf.find("\\htmlrtf0", start);
            if (end == std::string::npos) {
                in = n;
                continue;
            }
            in = end + 9;
            break;
        }
        case 11: html += '{'; continue;
        case 12: html += '}'; continue;
        }
        // A control word ends at the blanks that delimit it.
        skipBlanks();
    }
    rtf = std::move(html);
    return true;
}

namespace Util {

std::string NormalizeLineEnds(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

BodyEncoding ChooseEncoding(const std::string& bytes) {
    // MulDiv(length, 17, 100): rounded to the nearest integer.
    const uint64_t threshold = (static_cast<uint64_t>(bytes.size()) * 17 + 50) / 100;
    const bool pdf = bytes.compare(0, 4, "%PDF") == 0;
    bool qp = false;
    uint64_t unsafe = 0;
    size_t line = 0;
    for (unsigned char c : bytes) {
        if (c == '\r' || c == '\n') {
            line = 0;
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            if (pdf) return BodyEncoding::Base64;
            qp = true;
            if (++unsafe > threshold) return BodyEncoding::Base64;
        }
        if (++line > 76) qp = true;
    }
    return qp ? BodyEncoding::QuotedPrintable : BodyEncoding::SevenBit;
}

void AddBodyToPart(const std::string* bytes, Mime::Entity& part, bool normalizeLineEnds) {
    if (!bytes) {
        LogMessage("Talvex::MAPI::Util::AddBodyToPart: No body pStr found");
        return;
    }
    std::string content = normalizeLineEnds ? NormalizeLineEnds(*bytes) : *bytes;
    auto& cte = part.GetHeaders().ContentTransferEncoding();
    switch (ChooseEncoding(content)) {
    case BodyEncoding::SevenBit:
        cte.SetText("7bit");
        part.GetBody().SetContent(std::move(content), Mime::TransferEncoding::k7bit);
        break;
    case BodyEncoding::QuotedPrintable:
        cte.SetText("Quoted-printable");
        part.GetBody().SetContent(std::move(content), Mime::TransferEncoding::kQuotedPrintable);
        break;
    case BodyEncoding::Base64:
        cte.SetText("Base64");
        part.GetBody().SetContent(std::move(content), Mime::TransferEncoding::kBase64);
        break;
    }
}

}  // namespace Util

}  // namespace Talvex::MAPI
