#pragma once
// Small helpers over libxml2 for reading requests and writing answers by hand.
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Talvex::Sim {

inline constexpr const char* kNsTalvex = "urn:talvex";
inline constexpr const char* kNsAccount = "urn:talvexAccount";
inline constexpr const char* kNsMail = "urn:talvexMail";
inline constexpr const char* kNsAdmin = "urn:talvexAdmin";
inline constexpr const char* kNsSoap = "http://www.w3.org/2003/05/soap-envelope";

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses without network access, entity substitution or DTD loading; null on
// malformed input.
XmlDocPtr ParseXml(const std::string& text);

std::string LocalName(const xmlNode* node);
std::string NamespaceOf(const xmlNode* node);
bool Is(const xmlNode* node, const char* ns, const char* name);

// Element children only, in document order.
std::vector<xmlNode*> Children(const xmlNode* node);
std::vector<xmlNode*> Children(const xmlNode* node, const char* name);
// First element child with this local name in the parent's namespace family;
// null when absent.
xmlNode* Child(const xmlNode* node, const char* name);

std::optional<std::string> Attr(const xmlNode* node, const char* name);
std::string AttrOr(const xmlNode* node, const char* name, const std::string& fallback = "");
std::string Text(const xmlNode* node);
// The element and everything under it, as XML text.
std::string Serialize(xmlNode* node);

std::string EscapeText(const std::string& text);
std::string EscapeAttr(const std::string& text);
// ` name="escaped value"`
std::string XmlAttr(const std::string& name, const std::string& value);
std::string XmlAttr(const std::string& name, long long value);

}  // namespace Talvex::Sim
