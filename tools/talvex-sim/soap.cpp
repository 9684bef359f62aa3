/*
 * Builds the SoapFault values that request handlers throw, each a fixed error code paired with a
 * reason text, and renders them as soap:Fault elements and answer envelopes. FaultElement escapes
 * the code and reason and picks soap:Sender or soap:Receiver from the code; Envelope wraps any
 * body content, a fault element included.
 */
#include "tools/talvex-sim/soap.h"

#include "tools/talvex-sim/xml_util.h"

namespace Talvex::Sim {

namespace Fault {
// Details are appended as given; escaping happens later in FaultElement.
SoapFault ParseError(const std::string& detail) { return {"service.PARSE_ERROR", "parse error: " + detail}; }
SoapFault InvalidRequest(const std::string& detail) {
    return {"service.INVALID_REQUEST", "invalid request: " + detail};
}
SoapFault UnknownDocument(const std::string& name) { return {"service.UNKNOWN_DOCUMENT", "unknown document: " + name}; }
SoapFault AuthRequired() { return {"service.AUTH_REQUIRED", "no valid authtoken present"}; }
SoapFault AuthExpired() { return {"service.AUTH_EXPIRED", "auth credentials have expired"}; }
SoapFault PermDenied(const std::string& detail) { return {"service.PERM_DENIED", "permission denied: " + detail}; }
SoapFault NoSuchAccount(const std::string& name) { return {"account.NO_SUCH_ACCOUNT", "no such account: " + name}; }
SoapFault NoSuchDomain(const std::string& name) { return {"account.NO_SUCH_DOMAIN", "no such domain: " + name}; }
SoapFault AuthFailed(const std::string& name) { return {"account.AUTH_FAILED", "authentication failed for " + name}; }
SoapFault NoSuchFolder(long long id) { return {"mail.NO_SUCH_FOLDER", "no such folder id: " + std::to_string(id)}; }
SoapFault NoSuchTag(const std::string& id) { return {"mail.NO_SUCH_TAG", "no such tag: " + id}; }
SoapFault NoSuchUpload(const std::string& aid) { return {"mail.NO_SUCH_UPLOAD", "upload not found: " + aid}; }
SoapFault InvalidName(const std::string& name) { return {"mail.INVALID_NAME", "invalid name: " + name}; }
SoapFault AlreadyExists(const std::string& name) {
    return {"mail.ALREADY_EXISTS", "object with that name already exists: " + name};
}
// TooManyTags(64) gives the reason "exceeded limit of 64 tags".
SoapFault TooManyTags(int limit) {
    return {"mail.TOO_MANY_TAGS", "exceeded limit of " + std::to_string(limit) + " tags"};
}
SoapFault QuotaExceeded() { return {"mail.QUOTA_EXCEEDED", "mailbox exceeded quota"}; }
SoapFault Internal(const std::string& what) { return {"service.FAILURE", "system failure: " + what}; }
SoapFault CannotContain() { return {"mail.CANNOT_CONTAIN", "cannot put object in that folder"}; }
}  // namespace Fault

std::string FaultElement(const SoapFault& fault, const std::string& extraAttrs) {
    // Codes starting with service.FAILURE, and exactly service.TEMPORARILY_UNAVAILABLE, blame the
    // receiver; all others the sender. rfind at position 0 is a prefix test, so Internal("x")
    // gives soap:Receiver and NoSuchAccount("a") soap:Sender. extraAttrs is inserted unescaped and
    // must begin with a space.
    const bool sender =
        fault.Code().rfind("service.FAILURE", 0) != 0 && fault.Code() != "service.TEMPORARILY_UNAVAILABLE";
    return "<soap:Fault" + extraAttrs + "><soap:Code><soap:Value>" + (sender ? "soap:Sender" : "soap:Receiver") +
           "</soap:Value></soap:Code><soap:Reason><soap:Text>" + EscapeText(fault.Reason()) +
           "</soap:Text></soap:Reason><soap:Detail><Error xmlns=\"urn:talvex\"><Code>" + EscapeText(fault.Code()) +
           "</Code></Error></soap:Detail></soap:Fault>";
}

std::string Envelope(const std::string& bodyContent) {
    // bodyContent is inserted unescaped, so it must already be well-formed XML; the header always
    // carries an empty context element in the urn:talvex namespace.
    return std::string("<soap:Envelope xmlns:soap=\"") + kNsSoap +
           "\"><soap:Header><context xmlns=\"urn:talvex\"/></soap:Header><soap:Body>" + bodyContent +
           "</soap:Body></soap:Envelope>";
}

}  // namespace Talvex::Sim
