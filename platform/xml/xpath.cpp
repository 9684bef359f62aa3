/*
 * Keeps one libxml2 XPath context per document, with the caller's prefixes registered once in the
 * constructor. Every query reuses that context, moving its current node before evaluating. Select
 * does the evaluation; First, Text and Attribute build on it and fold both failure and no match
 * into null or nullopt.
 */
#include "platform/xml/xpath.h"

#include "platform/xml/node.h"

namespace Talvex::Xml {
namespace {

// Evaluation errors are reported through the return value; libxml2 would
// otherwise print them on stderr.
void IgnoreError(void*, xmlErrorPtr) {}

}  // namespace

XPath::XPath(const Document& document, std::initializer_list<NamespaceBinding> bindings)
    : XPath(document, std::vector<NamespaceBinding>(bindings)) {}

XPath::XPath(const Document& document, const std::vector<NamespaceBinding>& bindings) {
    // An empty document leaves context_ null, and Select then reports an empty match list rather
    // than a failure.
    if (document.Empty()) return;
    context_.reset(xmlXPathNewContext(document.Raw()));
    if (!context_) return;
    context_->error = IgnoreError;
    for (const NamespaceBinding& b : bindings) {
        // The bindings are string_views that need not end in a NUL, so terminated copies are made
        // for libxml2.
        const std::string prefix(b.prefix), uri(b.uri);
        xmlXPathRegisterNs(context_.get(), BAD_CAST prefix.c_str(), BAD_CAST uri.c_str());
    }
}

std::optional<std::vector<xmlNodePtr>> XPath::Select(std::string_view expression, xmlNodePtr context) const {
    if (!context_) return std::vector<xmlNodePtr>();  // an empty document has no nodes
    const std::string expr(expression);
    // A null context means the document node itself, so absolute and relative expressions both
    // start at the top.
    context_->node = context ? context : reinterpret_cast<xmlNodePtr>(context_->doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expr.c_str(), context_.get());
    if (!result) return std::nullopt;
    std::optional<std::vector<xmlNodePtr>> nodes;
    // A result that is not a node-set, such as a number from count(), is reported as nullopt; a
    // node-set with a null nodesetval yields an empty vector.
    if (result->type == XPATH_NODESET) {
        nodes.emplace();
        if (xmlNodeSetPtr set = result->nodesetval) nodes->assign(set->nodeTab, set->nodeTab + set->nodeNr);
    }
    xmlXPathFreeObject(result);
    return nodes;
}

xmlNodePtr XPath::First(std::string_view expression, xmlNodePtr context) const {
    auto nodes = Select(expression, context);
    return nodes && !nodes->empty() ? nodes->front() : nullptr;
}

std::optional<std::string> XPath::Text(std::string_view expression) const {
    xmlNodePtr node = First(expression);
    if (!node) return std::nullopt;
    return NodeText(node);
}

std::optional<std::string> XPath::Attribute(std::string_view expression, const char* name) const {
    xmlNodePtr node = First(expression);
    if (!node) return std::nullopt;
    return GetAttribute(node, name);
}

}  // namespace Talvex::Xml
