/*
 * Loads a server answer into a shared XML document queried by XPath under the user or admin
 * namespace set, and reads integers from its text. ThrowIfFault passes the fault's code and
 * reason, either of which may be absent, to the exception mapping.
 */
#include "rpc/response.h"

#include <charconv>

#include "core/exceptions.h"
#include "rpc/namespaces.h"

namespace Talvex::Rpc {

Response::Response(std::string_view text, bool administratorNamespaces)
    : document_(std::make_shared<Xml::Document>(Xml::Document::Parse(text))),
      query_(*document_, Namespaces(administratorNamespaces)) {}

void Response::ThrowIfFault() const {
    ThrowForFault(Text("/soap:Envelope/soap:Body/soap:Fault/soap:Detail/l:Error/l:Code"),
                  Text("/soap:Envelope/soap:Body/soap:Fault/soap:Reason/soap:Text"));
}

std::optional<int64_t> ParseId(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int64_t value = 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Leading blanks, trailing text as in "12x" and values beyond the int64 range all give
    // nullopt.
    if (ec != std::errc() || ptr != end || ptr == begin) return std::nullopt;
    return value;
}

int64_t ParseLeadingInt64(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    // Reading stops at the first non-digit, so " +42kB" gives 42; no digits or an overflow leave
    // value at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace Talvex::Rpc
