// The simulator in the test's process with one account, reached through the
// client's own mailbox: calendar requests go out in a batch, each item's own
// result comes back, and what the server stored is read from its state.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/import_params.h"
#include "rpc/mailbox.h"
#include "tests/calendar/calendar_xml.h"
#include "tools/talvex-sim/sim_server.h"

namespace Talvex::Testing {

class CalendarSim {
public:
    CalendarSim();
    ~CalendarSim();

    struct Sent {
        bool stored = false;
        std::string fault;  // the item's fault text when it was refused
        int64_t id = 0;     // the server's id when stored
    };
    // Sends the requests in one batch (their elements move into it).
    std::vector<Sent> Send(const std::vector<Rpc::Request*>& requests, const std::vector<bool>& tasks);
    // The stored calendar item of that server id (null when there is none).
    nlohmann::json Item(int64_t id) const;
    // Every stored calendar item by server id.
    std::map<int64_t, nlohmann::json> Items() const;
    // Uploads `content`; returns the upload id.
    std::string Upload(const std::string& content, const std::string& partHeader);

private:
    ImportParams params_;
    std::unique_ptr<Sim::SimServer> sim_;
    std::unique_ptr<Rpc::Mailbox> mailbox_;
};

}  // namespace Talvex::Testing
