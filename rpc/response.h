// A server answer loaded for XPath queries. An answer that is not XML leaves
// an empty document: every query finds nothing and the readers raise their
// "missing" errors instead of failing on the shape of the answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/document.h"
#include "platform/xml/xpath.h"

namespace Talvex::Rpc {

class Response {
public:
    Response(std::string_view text, bool administratorNamespaces);
    virtual ~Response() = default;
    Response(Response&&) = default;

    std::optional<std::string> Text(std::string_view expression) const { return query_.Text(expression); }
    std::optional<std::string> Attribute(std::string_view expression, const char* name) const {
        return query_.Attribute(expression, name);
    }
    std::optional<std::vector<xmlNodePtr>> Select(std::string_view expression, xmlNodePtr context = nullptr) const {
        return query_.Select(expression, context);
    }
    xmlNodePtr First(std::string_view expression) const { return query_.First(expression); }

    // Throws the exception mapped from the fault the answer carries, if any.
    void ThrowIfFault() const;

    bool Empty() const { return document_->Empty(); }
    // Nodes of this answer stay valid while a copy of this pointer lives.
    std::shared_ptr<const Xml::Document> Document() const { return document_; }

private:
    std::shared_ptr<Xml::Document> document_;
    Xml::XPath query_;
};

// Signed 64-bit decimal, as the server writes numbers; nullopt otherwise.
std::optional<int64_t> ParseId(const std::optional<std::string>& text);
// Leading blanks, an optional sign and the leading digits; 0 when none.
int64_t ParseLeadingInt64(std::string_view text);

}  // namespace Talvex::Rpc
