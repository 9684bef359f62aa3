// Many item requests in one round trip: each appended item carries a request
// id, and its own result or fault is found in the one answer by that id.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rpc/request.h"
#include "rpc/response.h"

namespace Talvex::Rpc {

enum class ItemKind { Message, Contact, Appointment, Task };

class BatchRequest : public Request {
public:
    BatchRequest();

    // Moves `request`'s element into the batch, tagged with `id` under the
    // attribute `idAttribute`. Returns false (logged) when that fails; the
    // item is then not part of the batch.
    bool Append(const Request& request, uint64_t id, const char* idAttribute);
    int Count() const { return count_; }
    // Safe to send again only when every item is.
    bool ReplaySafe() const override { return replaySafe_; }

private:
    int count_ = 0;
    bool replaySafe_ = true;
};

// The answer to a batch, indexed once by request id so that reading the
// result of each of its items does not search the whole answer again.
class BatchAnswer {
public:
    // `response` must outlive this object.
    BatchAnswer(const Response& response, std::string_view serverVersion);

    // The server id of the batched item `id`, or the item's own fault as a
    // TalvexException (text and code as sent), or the missing-id error of its
    // kind when the answer holds neither.
    uint32_t ItemResult(uint64_t id, ItemKind kind) const;

private:
    // Elements carrying the request-id attribute, in document order, by
    // (local name, id); item responses are in the mail namespace, faults in
    // the SOAP one.
    std::map<std::pair<std::string, std::string>, std::vector<xmlNodePtr>> responses_;
    std::map<std::string, std::vector<xmlNodePtr>> faults_;
};

// One item's result, as BatchAnswer::ItemResult.
uint32_t BatchItemResult(const Response& response, uint64_t id, ItemKind kind, std::string_view serverVersion);

// True when any fault is in the answer, or when that cannot be determined.
bool HasFaults(const Response& response);

}  // namespace Talvex::Rpc
