// Writes the SOAP answer fuzzer's seeds: one answer of each kind the readers take.
#include <fstream>
#include <string>

namespace {

// Every seed except the upload and HTML seeds is wrapped in a SOAP 1.2 envelope with an empty
// urn:talvex context header, the same shape the requests are serialized in.
std::string Envelope(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><context "
           "xmlns=\"urn:talvex\"/></soap:Header><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

}  // namespace

// Just as in the configuration seed writer, argv[1] must name an existing directory, and a wrong
// argument count returns 2.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // The batch seed mixes outcomes: a success for requestId 0, a fault for requestId 1, a contact
    // answer that carries `id` instead of `requestId`, and an appointment answer with calItemId.
    // The account seed includes an attribute with no value. The upload seed is a comma-separated
    // line rather than XML, and the HTML seed is well-formed markup that is not SOAP.
    const struct {
        const char* name;
        std::string text;
    } seeds[] = {
        {"auth", Envelope("<AuthResponse xmlns=\"urn:talvexAccount\"><authToken>0_abc</authToken><lifetime>172800000"
                          "</lifetime><sessionId id=\"7\">7</sessionId></AuthResponse>")},
        {"info", Envelope("<GetInfoResponse xmlns=\"urn:talvexAccount\"><version>8.0.5_GA_5839</version><name>"
                          "user@example.com</name><used>1234</used><attrs><attr name=\"talvexMailQuota\">100000"
                          "</attr><attr name=\"talvexIsAdminAccount\">TRUE</attr></attrs></GetInfoResponse>")},
        {"folders", Envelope("<GetFolderResponse xmlns=\"urn:talvexMail\"><folder id=\"1\" name=\"USER_ROOT\">"
                             "<folder id=\"2\" l=\"1\" name=\"Inbox\" view=\"message\"/><folder id=\"7\" l=\"1\" "
                             "name=\"Contacts\" view=\"contact\"/></folder></GetFolderResponse>")},
        {"tags", Envelope("<GetTagResponse xmlns=\"urn:talvexMail\"><tag id=\"64\" name=\"Red\" color=\"6\"/>"
                          "</GetTagResponse>")},
        {"batch",
         Envelope("<BatchResponse xmlns=\"urn:talvex\"><AddMsgResponse xmlns=\"urn:talvexMail\" "
                  "requestId=\"0\"><m id=\"300\"/></AddMsgResponse><soap:Fault requestId=\"1\"><soap:Code>"
                  "<soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason><soap:Text>no such upload"
                  "</soap:Text></soap:Reason><soap:Detail><Error xmlns=\"urn:talvex\"><Code>"
                  "mail.NO_SUCH_UPLOAD</Code></Error></soap:Detail></soap:Fault><CreateContactResponse "
                  "xmlns=\"urn:talvexMail\" id=\"2\"><cn id=\"301\"/></CreateContactResponse>"
                  "<SetAppointmentResponse xmlns=\"urn:talvexMail\" requestId=\"3\" calItemId=\"302\"><default "
                  "id=\"302\"/></SetAppointmentResponse></BatchResponse>")},
        {"fault", Envelope("<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason>"
                           "<soap:Text>authentication failed</soap:Text></soap:Reason><soap:Detail><Error "
                           "xmlns=\"urn:talvex\"><Code>account.AUTH_FAILED</Code></Error></soap:Detail></soap:Fault>")},
        {"account", Envelope("<GetAccountResponse xmlns=\"urn:talvexAdmin\"><account name=\"user@example.com\" "
                             "id=\"u1\"><a n=\"talvexMailHost\">mail</a><a n=\"empty\"/></account>"
                             "</GetAccountResponse>")},
        {"domain", Envelope("<GetDomainResponse xmlns=\"urn:talvexAdmin\"><domain name=\"example.com\"><a "
                            "n=\"talvexPublicServiceHostname\">mail.example.com</a></domain></GetDomainResponse>")},
        {"upload", "200,'null','f7a1:0c3d-upload'"},
        {"html", "<html><body><h2>HTTP ERROR 500</h2></body></html>"},
    };
    // Each seed's bytes are written unchanged, in binary mode, to a file named after the seed.
    for (const auto& seed : seeds) std::ofstream(std::string(argv[1]) + "/" + seed.name, std::ios::binary) << seed.text;
    return 0;
}
