// An owned libxml2 document. Parsing never fetches anything from the network
// and never expands external entities; a text that does not parse yields an
// empty document, on which every query simply finds nothing.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Talvex::Xml {

class Document {
public:
    Document() = default;
    explicit Document(xmlDocPtr owned) : doc_(owned) {}

    // Where and why a text is not well-formed XML.
    struct ParseError {
        int line = 0;
        int column = 0;
        std::string reason;  // libxml2's words, without the line end
    };

    // The parsed text, or an empty document when it is not well-formed XML.
    static Document Parse(std::string_view text);
    // The same, saying in `error` why a text did not parse.
    static Document Parse(std::string_view text, ParseError& error);

    // A deep copy; much cheaper than parsing the same text again.
    Document Copy() const;

    bool Empty() const { return doc_ == nullptr; }
    xmlDocPtr Raw() const { return doc_.get(); }
    xmlNodePtr Root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

    // UTF-8 text without the XML declaration; empty for an empty document.
    std::string Serialize() const;
    // The same text through libxml2's own writer, for any document.
    std::string SerializeWithLibxml() const;
    bool SaveToFile(const std::string& path) const;

private:
    struct Free {
        void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
    };
    std::unique_ptr<xmlDoc, Free> doc_;
};

// The text libxml2 writes for a document of elements, attributes, namespaces
// and text only (what Serialize gives for it, written directly); nullopt for
// a document holding anything else.
std::optional<std::string> WriteCommonDocument(const xmlDoc* doc);

}  // namespace Talvex::Xml
