/*
 * Builds SOAP request documents: each Request copies one parsed envelope template, appends its
 * body element in the namespace it names, and subclasses fill that element with attributes and
 * text. Header values are added later under the header's context element through SetHeader, which
 * replaces an earlier element of the same name. XPath over a request binds the plain (non-admin)
 * prefixes.
 */
#include "rpc/request.h"

#include "core/catalog.h"
#include "core/exceptions.h"
#include "platform/xml/node.h"
#include "rpc/namespaces.h"

namespace Talvex::Rpc {

namespace {

// Every item of an import builds a request; the envelope is parsed once and
// copied, and its Body is reached by walking the two children of the root.
const Xml::Document& EnvelopeTemplate() {
    // A function-local static, so it is parsed once on first use, with initialisation that C++
    // makes thread-safe.
    static const Xml::Document envelope = Xml::Document::Parse(kEmptyEnvelope);
    return envelope;
}

// Matches the local name "Body" and the SOAP namespace URI, not a prefix; gives null when the root
// or the element is missing.
xmlNodePtr BodyOf(const Xml::Document& document) {
    xmlNodePtr root = document.Root();
    for (xmlNodePtr n = root ? xmlFirstElementChild(root) : nullptr; n; n = xmlNextElementSibling(n))
        if (xmlStrEqual(n->name, BAD_CAST "Body") && n->ns && xmlStrEqual(n->ns->href, BAD_CAST kUrnSoap)) return n;
    return nullptr;
}

}  // namespace

// `element_` points into this request's own copy, so each request is filled without touching the
// template.
Request::Request(const char* name, const char* urn) : document_(EnvelopeTemplate().Copy()) {
    xmlNodePtr body = BodyOf(document_);
    if (!body) throw TalvexException(MessageCatalog::Text("ERR_FAILED_XMLDOM"), "");
    element_ = Xml::AppendElementInNamespace(body, name, urn);
}

Xml::XPath Request::Query() const { return Xml::XPath(document_, Namespaces(false)); }

void Request::SetSessionId(std::string_view id) { SetHeader("sessionId", id, false); }
void Request::SetAuthToken(std::string_view token) { SetHeader("authToken", token, false); }
void Request::SetTargetAccount(std::string_view name) { SetHeader("account", name, true); }

// Any existing element of the same name is removed first, so setting the auth token twice leaves
// one element with the second value. A missing context element is created under the header.
void Request::SetHeader(const char* name, std::string_view value, bool byName) {
    const Xml::XPath query = Query();
    const std::string path = std::string("/soap:Envelope/soap:Header/l:context/l:") + name;
    if (query.First("/soap:Envelope/soap:Header/l:context"))
        if (xmlNodePtr old = query.First(path)) Xml::RemoveNode(old);

    xmlNodePtr context = query.First("//soap:Header/l:context");
    if (!context) {
        xmlNodePtr header = query.First("//soap:Header");
        context = Xml::AppendElementInNamespace(header, "context", kUrnTalvex);
    }
    xmlNodePtr element = Xml::AppendNamespacedElement(context, name, kUrnTalvex);
    // Only the target account is marked `by="name"`.
    if (byName) Xml::SetAttribute(element, "by", "name");
    Xml::SetText(element, value);
}

// The user goes in an `account` element marked by name; the admin variant below uses a plain
// `name` element instead.
AuthRequest::AuthRequest(std::string_view user, std::string_view password) : Request("AuthRequest", kUrnAccount) {
    Xml::SetAttribute(Xml::AppendTextElement(Element(), "account", user), "by", "name");
    Xml::AppendTextElement(Element(), "password", password);
}

AdminAuthRequest::AdminAuthRequest(std::string_view user, std::string_view password)
    : Request("AuthRequest", kUrnAdmin) {
    Xml::AppendTextElement(Element(), "name", user);
    Xml::AppendTextElement(Element(), "password", password);
}

GetInfoRequest::GetInfoRequest() : EmptyRequest("GetInfoRequest", kUrnAccount) {}
GetFolderRequest::GetFolderRequest() : EmptyRequest("GetFolderRequest", kUrnMail) {}
GetTagRequest::GetTagRequest() : EmptyRequest("GetTagRequest", kUrnMail) {}

CreateTagRequest::CreateTagRequest(std::string_view name, uint32_t color) : Request("CreateTagRequest", kUrnMail) {
    xmlNodePtr tag = Xml::AppendElement(Element(), "tag");
    Xml::SetAttribute(tag, "name", name);
    Xml::SetAttribute(tag, "color", std::to_string(color));
}

CreateFolderRequest::CreateFolderRequest(std::string_view name, const char* view, const std::string* color,
                                         int64_t parent)
    : Request("CreateFolderRequest", kUrnMail) {
    xmlNodePtr folder = Xml::AppendElement(Element(), "folder");
    Xml::SetAttribute(folder, "name", name);
    if (view) Xml::SetAttribute(folder, "view", view);
    // The "f" attribute "#" is set only together with a colour.
    if (color) {
        Xml::SetAttribute(folder, "color", *color);
        Xml::SetAttribute(folder, "f", "#");
    }
    Xml::SetAttribute(folder, "l", std::to_string(parent));
}

CreateContactRequest::CreateContactRequest()
    : Request("CreateContactRequest", kUrnMail), contact_(Xml::AppendElement(Element(), "cn")) {}

AddMessageRequest::AddMessageRequest(std::string_view uploadId, int64_t folder, int64_t dateMs, std::string_view flags,
                                     std::string_view tags)
    : Request("AddMsgRequest", kUrnMail) {
    xmlNodePtr m = Xml::AppendElement(Element(), "m");
    Xml::SetAttribute(m, "aid", uploadId);
    Xml::SetAttribute(m, "l", std::to_string(folder));
    // kNoMessageDate, empty flags and empty tags each leave their attribute out.
    if (dateMs != kNoMessageDate) Xml::SetAttribute(m, "d", std::to_string(dateMs));
    if (!flags.empty()) Xml::SetAttribute(m, "f", flags);
    if (!tags.empty()) Xml::SetAttribute(m, "t", tags);
}

// One class for both kinds; only the element name differs.
SetAppointmentRequest::SetAppointmentRequest(bool task)
    : Request(task ? "SetTaskRequest" : "SetAppointmentRequest", kUrnMail) {}

// GetAccount and GetDomain are in the admin namespace and look their target up by name.
GetAccountRequest::GetAccountRequest(std::string_view name) : Request("GetAccountRequest", kUrnAdmin) {
    Xml::SetAttribute(Xml::AppendTextElement(Element(), "account", name), "by", "name");
}

GetDomainRequest::GetDomainRequest(std::string_view name) : Request("GetDomainRequest", kUrnAdmin) {
    Xml::SetAttribute(Xml::AppendTextElement(Element(), "domain", name), "by", "name");
}

}  // namespace Talvex::Rpc
