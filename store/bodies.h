// The texts of a stored message: plain Unicode text, HTML bytes, and HTML
// recovered from HTML-encapsulating compressed RTF; the charset name of a
// code page; and the content of a MIME text or attachment part with the
// transfer encoding its bytes need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mime/entity.h"
#include "platform/rtf/rtf_html.h"
#include "store/mapi_message.h"

namespace Talvex::MAPI {

// The plain body as UTF-8 (read through a stream when too large for the
// property read); none when the message has none. Throws HRException when
// the stream cannot be read completely.
std::optional<std::string> GetPlainBody(const MapiMessage& message);

// The HTML bytes (in the message code page): PR_HTML, else its stream, else
// (with allowRtf) the HTML that a \fromhtml compressed RTF encapsulates.
std::optional<std::string> GetHtmlBody(const MapiMessage& message, bool allowRtf);

// Which body the stored RTF was made from (1 RTF, 2 HTML, 4 plain text);
// none for a Unicode store or when there is no compressed RTF.
std::optional<uint32_t> NativeBodyType(const MapiMessage& message);

// The text of an HTML document's body element; none when it has no body.
std::optional<std::string> HtmlToPlainText(const std::string& html);

// The MIME charset name of a Windows code page ("windows-%d" when unlisted).
std::string CharsetForCodePage(uint32_t codePage);

// The HTML body recovered from \fromhtml RTF is the RTF reader's work.
using Platform::Rtf::DeEncapsulateHtml;

// The chosen bodies of a mail: plain text (UTF-8) and HTML bytes.
struct MailBodies {
    std::optional<std::string> plain;
    std::optional<std::string> html;
};
MailBodies ChooseBodies(const MapiMessage& message);

namespace Util {

enum class BodyEncoding { SevenBit, QuotedPrintable, Base64 };

// The transfer encoding the bytes need.
BodyEncoding ChooseEncoding(const std::string& bytes);
// LF not preceded by CR becomes CR LF.
std::string NormalizeLineEnds(const std::string& bytes);

// Sets the body and Content-Transfer-Encoding of `part`.
void AddBodyToPart(const std::string* bytes, Mime::Entity& part, bool normalizeLineEnds);

}  // namespace Util

}  // namespace Talvex::MAPI
