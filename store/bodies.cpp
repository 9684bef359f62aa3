/*
 * Reads the bodies of a stored message and prepares MIME text parts. ChooseBodies first tries a
 * shortcut for UTF-8 messages whose compressed RTF was made from HTML or plain text: it derives
 * plain text from the 8-bit HTML property. Otherwise it takes the plain body and an HTML body from
 * PR_HTML, its stream, or HTML unwrapped from compressed RTF. Stream read failures and unreadable
 * body properties throw HRException so the item fails visibly. AddBodyToPart normalises line ends,
 * picks 7bit, quoted-printable or Base64 from the bytes, and sets the header and the body encoding
 * to match.
 */
#include "store/bodies.h"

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
    // The loop below refills from offset done until the stream returns less than it was asked for.
    std::string out(10240, '\0');
    size_t done = 0;
    for (;;) {
        uint32_t want = static_cast<uint32_t>(out.size() - done);
        uint32_t got = 0;
        HRESULT hr = stream.Read(out.data() + done, want, got);
        if (Failed(hr)) TALVEX_THROW_HR(hr);
        done += got;
        // A short read marks the end. A full read resizes to twice the bytes read so far, e.g.
        // 10240, 20480, 40960.
        if (got < want) break;
        out.resize(done * 2);
    }
    // Drops the unused tail of the last buffer.
    out.resize(done);
    return out;
}

// A body the store has but cannot read (a damaged file) fails the item, so
// that the walk reports it, rather than leaving the text out unnoticed.
void ThrowIfUnreadable(const PropValue& v) {
    // Not-found means no body; not-enough-memory is MAPI's answer for a value too large for a
    // property read, which the stream read covers. Every other error throws.
    if (v.IsError() && v.Error() != MAPI_E_NOT_FOUND && v.Error() != MAPI_E_NOT_ENOUGH_MEMORY)
        TALVEX_THROW_HR(v.Error());
}

}  // namespace

std::optional<std::string> GetPlainBody(const MapiMessage& message) {
    return ReadValueText(message.Object(), message.Prop(kBody), PR_BODY_W);
}

std::optional<std::string> GetHtmlBody(const MapiMessage& message, bool allowRtf) {
    // When PR_HTML is absent, its error is checked before the stream is tried.
    if (message.Has(kHtml)) return message.Prop(kHtml).s;
    ThrowIfUnreadable(message.Prop(kHtml));
    std::shared_ptr<Stream> stream;
    if (Succeeded(OpenPropertyStream(message.Object(), PR_HTML, stream)) && stream) return ReadWhole(*stream);
    // RTF is tried only when allowed and when the message carries either the support mask or the
    // RTF-in-sync property.
    if (!allowRtf || (!message.Has(kStoreSupportMask) && !message.Has(kRtfInSync))) return std::nullopt;
    std::shared_ptr<Stream> compressed;
    if (Failed(OpenPropertyStream(message.Object(), PR_RTF_COMPRESSED, compressed)) || !compressed) return std::nullopt;
    std::shared_ptr<Stream> rtfStream;
    HRESULT hr = WrapCompressedRTFStream(*compressed, 0, rtfStream);
    if (Failed(hr)) TALVEX_THROW_HR(hr);
    std::string rtf = ReadToEnd(*rtfStream);
    // RTF that does not wrap HTML gives no HTML body rather than RTF text.
    if (!DeEncapsulateHtml(rtf)) return std::nullopt;
    LogMessage("Warning: Converting RTF to HTML, Accented characters will be lost.");
    return rtf;
}

std::optional<uint32_t> NativeBodyType(const MapiMessage& message) {
    auto mask = message.Long(kStoreSupportMask);
    // A store flagged Unicode-capable reports no native type, so ChooseBodies takes the normal
    // path.
    if (mask && (static_cast<uint32_t>(*mask) & STORE_UNICODE_OK)) return std::nullopt;
    std::shared_ptr<Stream> compressed;
    if (Failed(OpenPropertyStream(message.Object(), PR_RTF_COMPRESSED, compressed)) || !compressed) return std::nullopt;
    RTF_WCSINFO info;
    info.flags = MAPI_NATIVE_BODY;
    // A missing internet code page is passed as 0.
    info.inCodePage = static_cast<uint32_t>(message.Long(kInternetCpid).value_or(0));
    RTF_WCSRETINFO ret;
    std::shared_ptr<Stream> out;
    if (Failed(WrapCompressedRTFStreamEx(*compressed, info, out, ret))) return std::nullopt;
    // Only the stream flags of the return info are used; the output stream is discarded.
    return ret.streamFlags;
}

MailBodies ChooseBodies(const MapiMessage& message) {
    MailBodies bodies;
    std::string charset = CharsetForCodePage(message.CodePage());
    // Without the compressed RTF library the shortcut is skipped and both bodies are read
    // normally.
    if (!LoadCompressedRtfLibrary()) {
        LogMessage("storeUtils::Init Failed");
    } else if (charset == "utf-8") {
        auto native = NativeBodyType(message);
        // RTF-native messages and unknown types are left out of the shortcut.
        if (native && (*native == MAPI_NATIVE_BODY_TYPE_HTML || *native == MAPI_NATIVE_BODY_TYPE_PLAINTEXT)) {
            std::shared_ptr<Stream> stream;
            // PR_HTML read as 8-bit bytes (PT_STRING8) in the message code page and converted to
            // UTF-8 before its text is taken.
            if (Succeeded(OpenPropertyStream(message.Object(), CHANGE_PROP_TYPE(PR_HTML, PT_STRING8), stream)) &&
                stream) {
                std::string html;
                Platform::CodePageToUtf8(ReadWhole(*stream), message.CodePage(), html);
                auto text = HtmlToPlainText(html);
                // Only non-empty text ends here. The mail then has plain text and no HTML body;
                // otherwise it falls through to the normal reads.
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

namespace Util {

std::string NormalizeLineEnds(const std::string& bytes) {
    std::string out;
    // Reserves room for about one inserted CR per 32 bytes.
    out.reserve(bytes.size() + bytes.size() / 32);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A lone LF gains a CR; existing CR LF pairs and lone CRs stay as they are. "a\nb\r\nc"
        // becomes "a\r\nb\r\nc".
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

BodyEncoding ChooseEncoding(const std::string& bytes) {
    // MulDiv(length, 17, 100): rounded to the nearest integer.
    const uint64_t threshold = (static_cast<uint64_t>(bytes.size()) * 17 + 50) / 100;
    // compare only sees the bytes present, so data shorter than four bytes never counts as PDF.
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
            // In PDF data the first byte outside printable ASCII forces Base64.
            if (pdf) return BodyEncoding::Base64;
            qp = true;
            // Tab and every byte outside 0x20 to 0x7E counts. For 1000 bytes, the 171st such byte
            // forces Base64.
            if (++unsafe > threshold) return BodyEncoding::Base64;
        }
        // CR and LF reset the count, so any line longer than 76 bytes needs quoted-printable even
        // when all its bytes are printable.
        if (++line > 76) qp = true;
    }
    return qp ? BodyEncoding::QuotedPrintable : BodyEncoding::SevenBit;
}

void AddBodyToPart(const std::string* bytes, Mime::Entity& part, bool normalizeLineEnds) {
    // A null body is logged, and the part is left without body or encoding.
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
