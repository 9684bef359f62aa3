/*
 * Parses, copies, serialises and saves libxml2 documents held by Document. Serialize first tries
 * FastWriter, which walks the tree recursively and emits elements, namespace declarations,
 * attributes and escaped text. Any node outside that subset aborts the walk, and the output is
 * then produced by libxml2's save API in SerializeWithLibxml. Both paths produce UTF-8 with no XML
 * declaration and no trailing newline. Parsing goes through xmlReadMemory, or through its own
 * parser context when the caller wants the error position and message.
 */
#include "platform/xml/document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/os/file_open.h"

namespace Talvex::Xml {

namespace {

// The document as libxml2 writes it (UTF-8, no declaration, no
// indentation), for the documents this program builds: elements with
// attributes, namespaces and text. libxml2's own writer goes through a save
// context, an output encoder and a growing buffer per document, which costs
// several times the text it writes; requests are written once per item. Any
// other node (comments, CDATA, entity references, a DTD...) leaves the
// document to libxml2: nullopt.
class FastWriter {
public:
    bool Document(const xmlDoc* doc) {
        // A DTD in either subset is left to libxml2, and so is any document node that is not a
        // plain XML document.
        if (doc->type != XML_DOCUMENT_NODE || doc->intSubset || doc->extSubset) return false;
        const xmlNode* root = doc->children;
        out_.reserve(4096);
        // The root must be the document's only top-level node: a comment or processing instruction
        // beside it sends the document to libxml2.
        if (!root || root->next || root->type != XML_ELEMENT_NODE) return false;
        return Element(root);
    }
    std::string& Text() { return out_; }

private:
    void Name(const xmlNs* ns, const xmlChar* name) {
        if (ns && ns->prefix) {
            out_ += reinterpret_cast<const char*>(ns->prefix);
            out_ += ':';
        }
        out_ += reinterpret_cast<const char*>(name);
    }

    // Text content: what xmlEscapeContent replaces.
    void EscapedText(const xmlChar* text) {
        Escaped(reinterpret_cast<const char*>(text), "<>&\r", [](char c) {
            switch (c) {
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '&': return "&amp;";
            default: return "&#13;";
            }
        });
    }

    // Attribute values: what xmlBufAttrSerializeTxtContent replaces in a
    // document saved with an encoding (other bytes go out as they are).
    void EscapedAttribute(const xmlChar* text) {
        Escaped(reinterpret_cast<const char*>(text), "\n\r\t\"<>&", [](char c) {
            switch (c) {
            case '\n': return "&#10;";
            case '\r': return "&#13;";
            case '\t': return "&#9;";
            case '"': return "&quot;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            default: return "&amp;";
            }
        });
    }

    // Runs of plain bytes in one go, each of `special` replaced.
    template <class Replacement>
    void Escaped(const char* p, const char* special, Replacement replacement) {
        while (*p) {
            const size_t plain = std::strcspn(p, special);
            out_.append(p, plain);
            p += plain;
            if (!*p) break;
            out_ += replacement(*p);
            ++p;
        }
    }

    bool Element(const xmlNode* node) {
        out_ += '<';
        Name(node->ns, node->name);
        for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
            if (ns->type != XML_NAMESPACE_DECL || !ns->href) return false;
            const char* href = reinterpret_cast<const char*>(ns->href);
            // Namespace URIs are copied unescaped, so one containing a quote is left to libxml2.
            if (std::strchr(href, '"')) return false;
            out_ += " xmlns";
            if (ns->prefix) {
                out_ += ':';
                out_ += reinterpret_cast<const char*>(ns->prefix);
            }
            out_ += "=\"";
            out_ += href;
            out_ += '"';
        }
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            if (a->type != XML_ATTRIBUTE_NODE) return false;
            out_ += ' ';
            Name(a->ns, a->name);
            out_ += "=\"";
            for (const xmlNode* v = a->children; v; v = v->next) {
                // Attribute values are written only when every child is a text node; an entity
                // reference inside a value aborts.
                if (v->type != XML_TEXT_NODE || !v->content) return false;
                EscapedAttribute(v->content);
            }
            out_ += '"';
        }
        // An element with no children is written self-closing, as libxml2 writes it.
        if (!node->children) {
            out_ += "/>";
            return true;
        }
        out_ += '>';
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                if (!Element(child)) return false;
            } else if (child->type == XML_TEXT_NODE) {
                // A text node under any other internal name is left to libxml2, since its output
                // rules may differ.
                if (child->name != xmlStringText || !child->content) return false;
                EscapedText(child->content);
            } else {
                return false;
            }
        }
        out_ += "</";
        Name(node->ns, node->name);
        out_ += '>';
        return true;
    }

    std::string out_;
};

}  // namespace

std::optional<std::string> WriteCommonDocument(const xmlDoc* doc) {
    FastWriter writer;
    if (!doc || !writer.Document(doc)) return std::nullopt;
    // After a failure the writer holds a partial text, which is discarded here; only a complete
    // walk is returned.
    return std::move(writer.Text());
}

Document Document::Parse(std::string_view text) {
    // libxml2 takes the length as an int, so longer text yields an empty Document rather than a
    // truncated parse.
    if (text.size() > static_cast<size_t>(INT_MAX)) return Document();
    // No network access while parsing, and no error or warning output from libxml2.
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
            // The column is taken from the error's int2 field.
            error.column = last->int2;
            error.reason = last->message ? last->message : "";
            // Trailing newlines and spaces are trimmed from libxml2's message so it can be
            // embedded in other text.
            while (!error.reason.empty() && (error.reason.back() == '\n' || error.reason.back() == ' '))
                error.reason.pop_back();
        }
        // A failed parse always carries some reason, even when libxml2 recorded none.
        if (error.reason.empty()) error.reason = "not well-formed XML";
    }
    return document;
}

// The 1 makes xmlCopyDoc copy recursively, so the copy shares no nodes with this document.
Document Document::Copy() const { return doc_ ? Document(xmlCopyDoc(doc_.get(), 1)) : Document(); }

std::string Document::Serialize() const {
    if (!doc_) return {};
    if (auto text = WriteCommonDocument(doc_.get())) return std::move(*text);
    return SerializeWithLibxml();
}

std::string Document::SerializeWithLibxml() const {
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
    // Buffered data may first fail to reach the file at fclose, so both the write and the close
    // must succeed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace Talvex::Xml
