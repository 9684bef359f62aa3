/*
 * Answers one SOAP document: it checks the envelope, reads the token and optional target account
 * from the header, and hands the first body element to the first handler whose namespace and name
 * match. A BatchRequest sends each child through the same dispatch and turns each item's failure
 * into a fault element, so later items still run. The Session is resolved at most once and shared
 * by every item. After parsing, all work runs under the store lock, and any escaping fault becomes
 * a status 500 fault envelope.
 */
#include "tools/talvex-sim/soap_service.h"

#include "tools/talvex-sim/soap.h"
#include "tools/talvex-sim/xml_util.h"

namespace Talvex::Sim {

// The session a request runs in, resolved from the header once per document.
struct SoapService::Session {
    std::string token;
    xmlNode* accountElement = nullptr;
    // Set once Resolve succeeds. Later calls return at once, so the token is counted only once per
    // document, however many batch items need it.
    bool resolved = false;
    Account* auth = nullptr;
    Account* target = nullptr;
};

namespace {

std::string ReplyXml(const Reply& r, const std::string& echo) {
    return "<" + r.name + " xmlns=\"" + r.ns + "\"" + echo + r.attrs + ">" + r.inner + "</" + r.name + ">";
}

// The batch item's request id attribute, echoed in the style the client used.
std::string EchoIds(xmlNode* item) {
    std::string out;
    if (auto v = Attr(item, "requestId")) out += XmlAttr("requestId", *v);
    if (auto v = Attr(item, "id")) out += XmlAttr("id", *v);
    return out;
}

}  // namespace

SoapService::SoapService(Store& store, std::mutex& storeLock, const SimConfig& config, FaultInjector& faults)
    : store_(store), lock_(storeLock), config_(config), faults_(faults) {
    // Families are appended in this order and Find returns the first match, so an earlier family
    // wins when two handlers share a namespace and name.
    for (auto* family : {&AccountHandlers, &MailHandlers, &CalendarHandlers})
        for (const Handler& h : (*family)()) handlers_.push_back(h);
}

const Handler* SoapService::Find(xmlNode* request, bool adminEndpoint) const {
    for (const Handler& h : handlers_)
        if (Is(request, h.ns, h.name) && (adminEndpoint || !h.adminOnly)) return &h;
    return nullptr;
}

SoapService::Session SoapService::ReadHeader(xmlNode* envelope) {
    Session s;
    xmlNode* header = Child(envelope, "Header");
    if (header && NamespaceOf(header) == kNsSoap) {
        // Every context in the Talvex namespace is read, and a later one overwrites the token or
        // account found in an earlier one.
        for (xmlNode* context : Children(header, "context")) {
            if (NamespaceOf(context) != kNsTalvex) continue;
            if (xmlNode* token = Child(context, "authToken")) s.token = Text(token);
            if (xmlNode* account = Child(context, "account")) s.accountElement = account;
        }
    }
    return s;
}

void SoapService::Resolve(Session& session, bool adminEndpoint) {
    if (session.resolved) return;
    if (session.token.empty()) throw Fault::AuthRequired();
    Account* auth = nullptr;
    switch (store_.UseToken(session.token, &auth)) {
    case TokenState::kUnknown: throw Fault::AuthRequired();
    case TokenState::kExpired: throw Fault::AuthExpired();
    case TokenState::kValid: break;
    }
    // The admin endpoint requires admin or domain-admin rights even when no other account is
    // named.
    if (adminEndpoint && !auth->AdminCapable()) throw Fault::PermDenied("need admin token");
    Account* target = auth;
    if (session.accountElement) {
        // The selector defaults to name; FindAccount would treat any other value as a name, hence
        // the check here.
        const std::string by = AttrOr(session.accountElement, "by", "name");
        if (by != "name" && by != "id") throw Fault::InvalidRequest("unsupported account selector: " + by);
        const std::string key = Text(session.accountElement);
        target = store_.FindAccount(key, by);
        if (!target) throw Fault::NoSuchAccount(key);
        if (!auth->MayAccess(*target)) throw Fault::PermDenied("can not access account " + target->name);
    }
    // Written only after every check passes, so a thrown fault leaves the session unresolved.
    session.auth = auth;
    session.target = target;
    session.resolved = true;
}

Reply SoapService::RunOne(xmlNode* request, Session& session, bool adminEndpoint) {
    const Handler* handler = Find(request, adminEndpoint);
    if (!handler) throw Fault::UnknownDocument(LocalName(request));
    // Handlers that do not need auth run with null auth and target and never consume the token.
    Call call{store_, config_, faults_, adminEndpoint, nullptr, nullptr};
    if (handler->needsAuth) {
        Resolve(session, adminEndpoint);
        call.auth = session.auth;
        call.target = session.target;
    }
    return handler->fn(call, request);
}

std::string SoapService::RunBatch(xmlNode* batch, Session& session, bool adminEndpoint) {
    const bool stopOnError = AttrOr(batch, "onerror") == "stop";
    std::string out = "<BatchResponse xmlns=\"urn:talvex\">";
    // One entry per executed batch, added before any item runs, so a batch with no items still
    // logs an empty list.
    std::vector<std::string>& log = batchLog_.emplace_back();
    for (xmlNode* item : Children(batch)) {
        const std::string echo = EchoIds(item);
        std::string reply;
        try {
            if (Is(item, kNsTalvex, "BatchRequest")) throw Fault::InvalidRequest("nested BatchRequest");
            reply = ReplyXml(RunOne(item, session, adminEndpoint), echo);
        } catch (const SoapFault& fault) {
            reply = FaultElement(fault, echo);
        } catch (const std::exception& e) {
            reply = FaultElement(Fault::Internal(e.what()), echo);
        }
        out += reply;
        log.push_back(LocalName(item) + " -> " + reply);
        // The failing item's fault is already in the output; detection relies on FaultElement's
        // text starting with that prefix.
        if (stopOnError && reply.rfind("<soap:Fault", 0) == 0) break;
    }
    return out + "</BatchResponse>";
}

SoapAnswer SoapService::Serve(const std::string& body, bool adminEndpoint) {
    SoapAnswer answer;
    try {
        XmlDocPtr doc = ParseXml(body);
        if (!doc) throw Fault::ParseError("document is not well-formed XML");
        if (doc->intSubset) throw Fault::ParseError("document type declarations are not accepted");
        xmlNode* envelope = xmlDocGetRootElement(doc.get());
        if (!Is(envelope, kNsSoap, "Envelope")) throw Fault::ParseError("not a SOAP 1.2 envelope");
        xmlNode* soapBody = Child(envelope, "Body");
        if (!soapBody || NamespaceOf(soapBody) != kNsSoap) throw Fault::ParseError("envelope has no body");
        const auto requests = Children(soapBody);
        if (requests.empty()) throw Fault::InvalidRequest("no document specified");
        xmlNode* request = requests.front();

        // Parsing and envelope checks run before the lock is taken; header reading, token use and
        // handler work all happen under it.
        std::lock_guard<std::mutex> guard(lock_);
        Session session = ReadHeader(envelope);
        if (Is(request, kNsTalvex, "BatchRequest")) {
            answer.batch = true;
            // The batch as a whole needs a valid session; its items are then
            // answered one by one.
            Resolve(session, adminEndpoint);
            // An injected batch failure is checked after Resolve, so the token has already been
            // counted when the whole batch is refused.
            if (faults_.NextBatchFails()) throw SoapFault(config_.faults.failBatchCode, config_.faults.failBatchText);
            answer.body = Envelope(RunBatch(request, session, adminEndpoint));
        } else {
            answer.body = Envelope(ReplyXml(RunOne(request, session, adminEndpoint), ""));
        }
    } catch (const SoapFault& fault) {
        answer.status = 500;
        answer.fault = true;
        answer.body = Envelope(FaultElement(fault));
    } catch (const std::exception& e) {
        answer.status = 500;
        answer.fault = true;
        answer.body = Envelope(FaultElement(Fault::Internal(e.what())));
    }
    return answer;
}

}  // namespace Talvex::Sim
