#pragma once
// SOAP faults and answer envelopes as the server writes them.
#include <stdexcept>
#include <string>

namespace Talvex::Sim {

// A fault raised by a request handler: the code goes to soap:Detail/Error/Code,
// the reason to soap:Reason/soap:Text.
class SoapFault : public std::runtime_error {
public:
    SoapFault(std::string code, const std::string& reason) : std::runtime_error(reason), code_(std::move(code)) {}
    const std::string& Code() const { return code_; }
    std::string Reason() const { return what(); }

private:
    std::string code_;
};

namespace Fault {
SoapFault ParseError(const std::string& detail);
SoapFault InvalidRequest(const std::string& detail);
SoapFault UnknownDocument(const std::string& name);
SoapFault AuthRequired();
SoapFault AuthExpired();
SoapFault PermDenied(const std::string& detail);
SoapFault NoSuchAccount(const std::string& name);
SoapFault NoSuchDomain(const std::string& name);
SoapFault AuthFailed(const std::string& name);
SoapFault NoSuchFolder(long long id);
SoapFault NoSuchTag(const std::string& id);
SoapFault NoSuchUpload(const std::string& aid);
SoapFault InvalidName(const std::string& name);
SoapFault AlreadyExists(const std::string& name);
SoapFault TooManyTags(int limit);
SoapFault QuotaExceeded();
SoapFault CannotContain();
// Anything a handler did not expect: the server's generic failure.
SoapFault Internal(const std::string& what);
}  // namespace Fault

// soap:Fault element; extraAttrs (already formatted) lets a batch item carry
// its request id.
std::string FaultElement(const SoapFault& fault, const std::string& extraAttrs = "");
// A complete envelope around one body element.
std::string Envelope(const std::string& bodyContent);

}  // namespace Talvex::Sim
