#pragma once
// Serves one SOAP document: envelope, session header, dispatch to the request
// handlers, batches, faults.
#include "tools/talvex-sim/fault_injector.h"
#include "tools/talvex-sim/handlers.h"
#include "tools/talvex-sim/store.h"

#include <mutex>
#include <string>
#include <vector>

namespace Talvex::Sim {

struct SoapAnswer {
    int status = 200;
    std::string body;
    bool batch = false;
    bool fault = false;
};

class SoapService {
public:
    SoapService(Store& store, std::mutex& storeLock, const SimConfig& config, FaultInjector& faults);
    SoapAnswer Serve(const std::string& body, bool adminEndpoint);
    // Every BatchRequest executed, in order: per item its request name and
    // the answer it got (read under the store lock).
    const std::vector<std::vector<std::string>>& BatchLog() const { return batchLog_; }

private:
    struct Session;
    const Handler* Find(xmlNode* request, bool adminEndpoint) const;
    Session ReadHeader(xmlNode* envelope);
    void Resolve(Session& session, bool adminEndpoint);
    std::string RunBatch(xmlNode* batch, Session& session, bool adminEndpoint);
    Reply RunOne(xmlNode* request, Session& session, bool adminEndpoint);

    Store& store_;
    std::mutex& lock_;
    const SimConfig& config_;
    FaultInjector& faults_;
    std::vector<Handler> handlers_;
    std::vector<std::vector<std::string>> batchLog_;
};

}  // namespace Talvex::Sim
