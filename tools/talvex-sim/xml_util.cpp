/*
 * Thin wrappers over libxml2 that turn C strings, owned buffers and node lists into std::string,
 * std::optional and vectors, so callers never free libxml2 memory themselves. ParseXml yields an
 * owning XmlDocPtr whose nodes the lookup helpers walk. The escaping and XmlAttr helpers build
 * answer text by concatenation, without a libxml2 tree.
 */
#include "tools/talvex-sim/xml_util.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>

namespace Talvex::Sim {

XmlDocPtr ParseXml(const std::string& text) {
    // xmlReadMemory takes an int length, so text longer than INT32_MAX is refused before the cast.
    // Empty text also gets null, the same as malformed input.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    // NOCDATA folds CDATA sections into ordinary text nodes, so Text reads them like other
    // content. NOERROR and NOWARNING keep libxml2 from printing parse problems.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    return XmlDocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), "request.xml", "UTF-8", options));
}

std::string LocalName(const xmlNode* node) {
    return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

std::string NamespaceOf(const xmlNode* node) {
    return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

bool Is(const xmlNode* node, const char* ns, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && LocalName(node) == name && NamespaceOf(node) == ns;
}

std::vector<xmlNode*> Children(const xmlNode* node) {
    std::vector<xmlNode*> out;
    if (!node) return out;
    for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// Matches on local name only, whatever the namespace, so "a:item" and "b:item" both count.
std::vector<xmlNode*> Children(const xmlNode* node, const char* name) {
    std::vector<xmlNode*> out;
    for (xmlNode* c : Children(node))
        if (LocalName(c) == name) out.push_back(c);
    return out;
}

// Uses the same local-name-only test, stopping at the first match.
xmlNode* Child(const xmlNode* node, const char* name) {
    for (xmlNode* c : Children(node))
        if (LocalName(c) == name) return c;
    return nullptr;
}

std::optional<std::string> Attr(const xmlNode* node, const char* name) {
    if (!node) return std::nullopt;
    // The caller owns the returned string, hence the copy and xmlFree.
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

std::string AttrOr(const xmlNode* node, const char* name, const std::string& fallback) {
    return Attr(node, name).value_or(fallback);
}

std::string Text(const xmlNode* node) {
    if (!node) return "";
    // xmlNodeGetContent joins the text of all descendants, so "<a>x<b>y</b></a>" gives "xy".
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return "";
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

std::string Serialize(xmlNode* node) {
    xmlBuffer* buffer = xmlBufferCreate();
    if (!buffer) return "";
    // node must not be null, since its doc is read here. Level 0 and format 0 add no indentation
    // or newlines.
    xmlNodeDump(buffer, node->doc, node, 0, 0);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return out;
}

static std::string Escape(const std::string& text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        // A reading parser normalises tabs and newlines inside attributes to spaces, so they are
        // written as character references there. Double quotes are escaped too, because XmlAttr
        // delimits values with them.
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        // Carriage returns are escaped in text as well, since a parser would turn "\r\n" into
        // "\n".
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string EscapeText(const std::string& text) { return Escape(text, false); }
std::string EscapeAttr(const std::string& text) { return Escape(text, true); }

std::string XmlAttr(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + EscapeAttr(value) + "\"";
}

std::string XmlAttr(const std::string& name, long long value) {
    return " " + name + "=\"" + std::to_string(value) + "\"";
}

}  // namespace Talvex::Sim
