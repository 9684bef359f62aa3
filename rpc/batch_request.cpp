#include "rpc/batch_request.h"

#include "core/catalog.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "platform/xml/node.h"
#include "rpc/namespaces.h"
#include "rpc/server_version.h"

namespace Talvex::Rpc {
namespace {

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
        case ItemKind::Task:
            return {"SetTaskResponse", "default", "ERR_NO_MSGID_RETURNED", "message not added"};
        case ItemKind::Message:
        default:
            return {"AddMsgResponse", "m", "ERR_NO_MSGID_RETURNED", "message not added"};
    }
}

}  // namespace

BatchRequest::BatchRequest() : Request("BatchRequest", kUrnTalvex) {}

bool BatchRequest::Append(const Request& request, uint64_t id, const char* idAttribute) {
    xmlNodePtr body = request.Query().First("//soap:Body");
    if (!body) {
        LogMessage("Failed to select SOAP node hr: %0x", 0x80004005u);
        return false;
    }
    xmlNodePtr item = xmlFirstElementChild(body);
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
    Xml::SetAttribute(copy, idAttribute, std::to_string(id));
    LogMessage("BatchRequest::AppendRequest: appendChild done");
    ++count_;
    return true;
}

uint32_t BatchItemResult(const Response& response, uint64_t id, ItemKind kind, std::string_view serverVersion) {
    const KindInfo info = InfoOf(kind);
    const char* attribute = RequestIdAttribute(serverVersion);
    const std::string key = std::to_string(id);
    const std::string idPath = Format("//mail:%s[@%s=\"%s\"]//mail:%s", info.response, attribute, key, info.idNode);
    if (auto serverId = ParseId(response.Attribute(idPath, "id")))
        return static_cast<uint32_t>(static_cast<uint64_t>(*serverId));

    const std::string fault = Format("//soap:Fault[@%s=\"%s\"]", attribute, key);
    auto text = response.Text(fault + "//soap:Text");
    auto code = response.Text(fault + "//l:Code");
    if (text && code) throw TalvexException(*text, *code);
    throw TalvexException(MessageCatalog::Text(info.missingKey), info.missingCode);
}

bool HasFaults(const Response& response) {
    auto faults = response.Select("//soap:Fault");
    return !faults || !faults->empty();
}

}  // namespace Talvex::Rpc
