// Small operations on libxml2 nodes used to build and read documents.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

namespace Talvex::Xml {

// The concatenated text of the node and its descendants.
std::string NodeText(xmlNodePtr node);
std::optional<std::string> GetAttribute(xmlNodePtr node, const char* name);
void SetAttribute(xmlNodePtr node, const char* name, std::string_view value);
// Replaces the node's children with one text node.
void SetText(xmlNodePtr node, std::string_view text);
// The text as it can stand in an XML 1.0 document: control characters other
// than tab, line feed and carriage return become spaces (libxml2 would drop
// the whole text), and bytes that are not UTF-8 become U+FFFD.
std::string CleanText(std::string_view text);

// Appends a child element in the parent's namespace.
xmlNodePtr AppendElement(xmlNodePtr parent, const char* name);
xmlNodePtr AppendTextElement(xmlNodePtr parent, const char* name, std::string_view text);
// Appends a child element that declares `uri` as its default namespace.
xmlNodePtr AppendElementInNamespace(xmlNodePtr parent, const char* name, const char* uri);
// Appends a child element in namespace `uri`, reusing a declaration in scope.
xmlNodePtr AppendNamespacedElement(xmlNodePtr parent, const char* name, const char* uri);

// Unlinks and frees the node.
void RemoveNode(xmlNodePtr node);
// Copies `node` (deep) into `parent`'s document and appends it there.
xmlNodePtr AppendCopy(xmlNodePtr parent, xmlNodePtr node);

}  // namespace Talvex::Xml
