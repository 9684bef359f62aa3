#include "platform/xml/document.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "platform/os/file_open.h"

namespace Talvex::Xml {

Document Document::Parse(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX)) return Document();
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    return Document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
}

Document Document::Parse(std::string_view text, ParseError& error) {
    error = ParseError{};
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error.reason = "the text is too large";
        return Document();
    }
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!context) {
        error.reason = "out of memory";
        return Document();
    }
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    Document document(
        xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
    if (document.Empty()) {
        if (const xmlError* last = xmlCtxtGetLastError(context.get()); last && last->code != XML_ERR_OK) {
            error.line = last->line;
            error.column = last->int2;
            error.reason = last->message ? last->message : "";
            while (!error.reason.empty() && (error.reason.back() == '\n' || error.reason.back() == ' '))
                error.reason.pop_back();
        }
        if (error.reason.empty()) error.reason = "not well-formed XML";
    }
    return document;
}

Document Document::Copy() const { return doc_ ? Document(xmlCopyDoc(doc_.get(), 1)) : Document(); }

std::string Document::Serialize() const {
    if (!doc_) return {};
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return {};
    std::string text;
    if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL)) {
        xmlSaveDoc(save, doc_.get());
        xmlSaveClose(save);
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool Document::SaveToFile(const std::string& path) const {
    if (!doc_) return false;
    const std::string text = Serialize();
    FILE* f = Os::OpenPrivateStream(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace Talvex::Xml
