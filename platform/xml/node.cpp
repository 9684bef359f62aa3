/*
 * Small libxml2 helpers for reading and building trees. Strings that libxml2 returns are copied
 * out and released through Take. Text going in passes through Terminable so that embedded NULs do
 * not cut it short. New elements take their namespace from the parent, from a declaration in
 * scope, or from one made on the spot.
 */
#include "platform/xml/node.h"

#include <algorithm>

#include "platform/text/utf16.h"

namespace Talvex::Xml {
namespace {

std::string Take(xmlChar* text) {
    if (!text) return {};
    std::string s(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return s;
}

// Embedded NULs cannot be stored in a libxml2 string; they end up as spaces.
std::string Terminable(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

}  // namespace

std::string NodeText(xmlNodePtr node) { return node ? Take(xmlNodeGetContent(node)) : std::string(); }

std::optional<std::string> GetAttribute(xmlNodePtr node, const char* name) {
    // Without the xmlHasProp check, an absent attribute would reach Take as null and come back as
    // an empty string; with it, absence gives nullopt.
    if (!node || node->type != XML_ELEMENT_NODE || !xmlHasProp(node, BAD_CAST name)) return std::nullopt;
    return Take(xmlGetProp(node, BAD_CAST name));
}

void SetAttribute(xmlNodePtr node, const char* name, std::string_view value) {
    xmlSetProp(node, BAD_CAST name, BAD_CAST Terminable(value).c_str());
}

void SetText(xmlNodePtr node, std::string_view text) {
    // Escaping comes first because xmlNodeSetContent reads entity references in its argument, so
    // an unescaped "&" in the text would otherwise be taken as one.
    xmlChar* escaped = xmlEncodeSpecialChars(node->doc, BAD_CAST Terminable(text).c_str());
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

std::string CleanText(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string clean = ascii ? std::string(text) : Platform::Utf16LeToUtf8(Platform::Utf8ToUtf16Le(text));
    for (char& c : clean) {
        const auto u = static_cast<unsigned char>(c);
        // Comparing the unsigned byte keeps bytes 0x80 and up, which are parts of multi-byte UTF-8
        // sequences, from counting as control characters.
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
    }
    return clean;
}

xmlNodePtr AppendElement(xmlNodePtr parent, const char* name) {
    return xmlNewChild(parent, parent->ns, BAD_CAST name, nullptr);
}

xmlNodePtr AppendTextElement(xmlNodePtr parent, const char* name, std::string_view text) {
    xmlNodePtr node = AppendElement(parent, name);
    SetText(node, text);
    return node;
}

xmlNodePtr AppendElementInNamespace(xmlNodePtr parent, const char* name, const char* uri) {
    // The default declaration is made on the new node itself, so each call writes its own xmlns
    // even when an ancestor already declares the same URI.
    xmlNodePtr node = xmlNewDocNode(parent->doc, nullptr, BAD_CAST name, nullptr);
    xmlSetNs(node, xmlNewNs(node, BAD_CAST uri, nullptr));
    return xmlAddChild(parent, node);
}

xmlNodePtr AppendNamespacedElement(xmlNodePtr parent, const char* name, const char* uri) {
    xmlNsPtr ns = xmlSearchNsByHref(parent->doc, parent, BAD_CAST uri);
    if (!ns || ns->prefix != nullptr) return AppendElementInNamespace(parent, name, uri);
    return xmlNewChild(parent, ns, BAD_CAST name, nullptr);
}

void RemoveNode(xmlNodePtr node) {
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

xmlNodePtr AppendCopy(xmlNodePtr parent, xmlNodePtr node) {
    xmlNodePtr copy = xmlDocCopyNode(node, parent->doc, 1);
    if (!copy) return nullptr;
    xmlNodePtr added = xmlAddChild(parent, copy);
    // A copy that could not be linked has no owner, so it is freed here; a null return covers both
    // the failed copy and the failed link.
    if (!added) xmlFreeNode(copy);
    return added;
}

}  // namespace Talvex::Xml
