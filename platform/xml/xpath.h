// XPath 1.0 over a Document with namespace prefixes bound by the caller, so
// that expressions such as "//soap:Body" or "//mail:folder[@l=\"2\"]" resolve
// against the documents' URNs. An expression that uses an unbound prefix or
// is malformed fails to evaluate (nullopt), which callers can tell apart
// from "no match".
#pragma once

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xml/document.h"

namespace Talvex::Xml {

struct NamespaceBinding {
    std::string_view prefix;
    std::string_view uri;
};

class XPath {
public:
    XPath(const Document& document, std::initializer_list<NamespaceBinding> bindings);
    XPath(const Document& document, const std::vector<NamespaceBinding>& bindings);

    // The matching nodes in document order, or nullopt when the expression
    // cannot be evaluated. `context` defaults to the document.
    std::optional<std::vector<xmlNodePtr>> Select(std::string_view expression, xmlNodePtr context = nullptr) const;
    // The first matching node, or null (no match or no evaluation).
    xmlNodePtr First(std::string_view expression, xmlNodePtr context = nullptr) const;
    // The text of the first match.
    std::optional<std::string> Text(std::string_view expression) const;
    // One attribute of the first match.
    std::optional<std::string> Attribute(std::string_view expression, const char* name) const;

private:
    struct Free {
        void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
    };
    std::unique_ptr<xmlXPathContext, Free> context_;
};

}  // namespace Talvex::Xml
