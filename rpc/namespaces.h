// The server's namespaces and the prefixes this client binds to them in XPath.
#pragma once

#include <string_view>
#include <vector>

#include "platform/xml/xpath.h"

namespace Talvex::Rpc {

inline constexpr const char* kUrnTalvex = "urn:talvex";
inline constexpr const char* kUrnAccount = "urn:talvexAccount";
inline constexpr const char* kUrnMail = "urn:talvexMail";
inline constexpr const char* kUrnAdmin = "urn:talvexAdmin";
inline constexpr const char* kUrnSoap = "http://www.w3.org/2003/05/soap-envelope";

// Every request starts as this envelope.
inline constexpr std::string_view kEmptyEnvelope =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
    "<context xmlns=\"urn:talvex\"><nonotify /><noqualify /><nosession /></context>"
    "</soap:Header><soap:Body></soap:Body></soap:Envelope>";

// Prefixes mail, l, account, soap; the administrator variant adds admin.
// Expressions with the admin prefix fail to evaluate under the plain set.
inline const std::vector<Xml::NamespaceBinding>& Namespaces(bool administrator) {
    static const std::vector<Xml::NamespaceBinding> plain = {
        {"mail", kUrnMail}, {"l", kUrnTalvex}, {"account", kUrnAccount}, {"soap", kUrnSoap}};
    static const std::vector<Xml::NamespaceBinding> admin = {
        {"mail", kUrnMail}, {"admin", kUrnAdmin}, {"l", kUrnTalvex}, {"account", kUrnAccount}, {"soap", kUrnSoap}};
    return administrator ? admin : plain;
}

}  // namespace Talvex::Rpc
