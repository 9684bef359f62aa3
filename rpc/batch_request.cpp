/*
 * Builds one batch by copying each item request's element under the batch element and tagging the
 * copy with an id, then reads the answer back by those ids. BatchAnswer walks the answer tree
 * once. It files each element that has a namespace and carries the id attribute either as a
 * mail-namespace response, keyed by local name and id, or as a SOAP fault, keyed by id. ItemResult
 * then looks up one item, taking the server id from its response or rethrowing its fault.
 */
#include "rpc/batch_request.h"

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "platform/xml/node.h"
#include "rpc/namespaces.h"
#include "rpc/server_version.h"

namespace Talvex::Rpc {
namespace {

// For each item kind, this holds the response element's local name and the element inside it whose
// id attribute carries the server id. It also holds the catalog key and code thrown when neither a
// result nor a fault is found.
struct KindInfo {
    const char* response;
    const char* idNode;
    const char* missingKey;
    const char* missingCode;
};

KindInfo InfoOf(ItemKind kind) {
    switch (kind) {
    case ItemKind::Contact:
        return {"CreateContactResponse", "cn", "ERR_NO_CONTACT_ID_RETURNED", "contact_id_not_returned"};
    case ItemKind::Appointment:
        return {"SetAppointmentResponse", "default", "ERR_NO_MSGID_RETURNED", "message not added"};
    case ItemKind::Task: return {"SetTaskResponse", "default", "ERR_NO_MSGID_RETURNED", "message not added"};
    case ItemKind::Message:
    // Message and any unlisted value share the AddMsgResponse entry.
    default: return {"AddMsgResponse", "m", "ERR_NO_MSGID_RETURNED", "message not added"};
    }
}

bool IsElement(xmlNodePtr node, const char* name, const char* urn) {
    return node->ns && xmlStrEqual(node->name, BAD_CAST name) && xmlStrEqual(node->ns->href, BAD_CAST urn);
}

// The element after `n` in document order within `root`'s subtree, or null.
xmlNodePtr NextElement(xmlNodePtr n, xmlNodePtr root) {
    if (xmlNodePtr child = xmlFirstElementChild(n)) return child;
    // Climbs toward root, looking for a next sibling at each level; stopping at root keeps the
    // walk inside its subtree. In <a><b/><c/></a> with root a, the element after b is c, and after
    // c the climb reaches a and returns null.
    for (; n != root; n = n->parent)
        if (xmlNodePtr sibling = xmlNextElementSibling(n)) return sibling;
    return nullptr;
}

// The first proper descendant of any of `roots` (taken in document order)
// that is the element `name` of namespace `urn`.
xmlNodePtr FirstDescendant(const std::vector<xmlNodePtr>& roots, const char* name, const char* urn) {
    for (xmlNodePtr root : roots) {
        // Starting from NextElement(root, root) skips root itself, so only proper descendants
        // match; roots are searched one after another in the given order.
        for (xmlNodePtr n = NextElement(root, root); n; n = NextElement(n, root))
            if (IsElement(n, name, urn)) return n;
    }
    return nullptr;
}

}  // namespace

BatchRequest::BatchRequest() : Request("BatchRequest", kUrnTalvex) {}

bool BatchRequest::Append(const Request& request, uint64_t id, const char* idAttribute) {
    xmlNodePtr item = request.Element();
    if (!item) {
        LogMessage("Failed to get first child of request element. hr: %0x", 0x80004005u);
        return false;
    }
    LogMessage("BatchRequest::AppendRequest: going for appendChild");
    xmlNodePtr copy = Xml::AppendCopy(Element(), item);
    if (!copy) {
        LogMessage("Failed to appendChild. hr: %0x", 0x80004005u);
        return false;
    }
    // The id goes on the copy inside the batch, so the caller's request element keeps no tag.
    Xml::SetAttribute(copy, idAttribute, std::to_string(id));
    LogMessage("BatchRequest::AppendRequest: appendChild done");
    ++count_;
    // Once any appended item reports ReplaySafe() false, the batch reports false for good.
    replaySafe_ = replaySafe_ && request.ReplaySafe();
    return true;
}

BatchAnswer::BatchAnswer(const Response& response, std::string_view serverVersion) {
    const char* attribute = RequestIdAttribute(serverVersion);
    const auto document = response.Document();
    xmlNodePtr root = document ? document->Root() : nullptr;
    // Visits root and then every element below it in document order, so each vector lists its
    // elements in that order.
    for (xmlNodePtr n = root; n; n = NextElement(n, root)) {
        if (!n->ns) continue;
        auto id = Xml::GetAttribute(n, attribute);
        if (!id) continue;
        // Any mail-namespace element with the id attribute is indexed, so nested elements with the
        // same name and id end up in one entry.
        if (xmlStrEqual(n->ns->href, BAD_CAST kUrnMail))
            responses_[{reinterpret_cast<const char*>(n->name), *id}].push_back(n);
        else if (IsElement(n, "Fault", kUrnSoap)) faults_[*id].push_back(n);
    }
}

uint32_t BatchAnswer::ItemResult(uint64_t id, ItemKind kind) const {
    const KindInfo info = InfoOf(kind);
    const std::string key = std::to_string(id);
    if (auto found = responses_.find({info.response, key}); found != responses_.end()) {
        if (xmlNodePtr node = FirstDescendant(found->second, info.idNode, kUrnMail))
            if (auto serverId = ParseId(Xml::GetAttribute(node, "id")))
                return static_cast<uint32_t>(static_cast<uint64_t>(*serverId));
    }
    if (auto fault = faults_.find(key); fault != faults_.end()) {
        xmlNodePtr text = FirstDescendant(fault->second, "Text", kUrnSoap);
        xmlNodePtr code = FirstDescendant(fault->second, "Code", kUrnTalvex);
        // A fault is rethrown only when it has both a SOAP Text and a talvex Code; otherwise the
        // kind's missing-id error below is thrown.
        if (text && code) throw TalvexException(Xml::NodeText(text), Xml::NodeText(code));
    }
    throw TalvexException(MessageCatalog::Text(info.missingKey), info.missingCode);
}

uint32_t BatchItemResult(const Response& response, uint64_t id, ItemKind kind, std::string_view serverVersion) {
    return BatchAnswer(response, serverVersion).ItemResult(id, kind);
}

bool HasFaults(const Response& response) {
    auto faults = response.Select("//soap:Fault");
    return !faults || !faults->empty();
}

}  // namespace Talvex::Rpc
