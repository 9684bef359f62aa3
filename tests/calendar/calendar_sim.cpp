/*
 * Runs the simulated server in process with one account and reaches it through the real client
 * mailbox: the constructor starts the server and logs on, Send puts requests in one batch and
 * turns each item's result or fault into a Sent record, Items reads what the server stored from
 * its state, and Upload sends content to get an upload id.
 */
#include "tests/calendar/calendar_sim.h"

#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "rpc/byte_stream.h"

namespace Talvex::Testing {

CalendarSim::CalendarSim() {
    sim_ = std::make_unique<Sim::SimServer>(
        Sim::ParseConfigText(R"({"accounts": [{"name": "user@example.com", "password": "secret"}]})"));
    sim_->Start();
    mailbox_ = std::make_unique<Rpc::Mailbox>(
        Rpc::Endpoint{"127.0.0.1", static_cast<uint16_t>(sim_->Port()), false, false, 30000}, params_);
    EXPECT_TRUE(mailbox_->Logon("user@example.com", "secret"));
}

CalendarSim::~CalendarSim() {
    // The client's kept-alive connection first: the server's stop waits for
    // every open connection to end.
    mailbox_.reset();
    sim_->Stop();
}

std::vector<CalendarSim::Sent> CalendarSim::Send(const std::vector<Rpc::Request*>& requests,
                                                 const std::vector<bool>& tasks) {
    mailbox_->BeginBatch();
    std::vector<int64_t> ids;
    for (Rpc::Request* request : requests) ids.push_back(mailbox_->AppendToBatch(*request));
    // One round trip for the whole batch; each request's result is then looked up by the id
    // AppendToBatch returned, with its kind taken from tasks at the same index as in requests.
    const Rpc::Response answer = mailbox_->ExecuteBatch(std::nullopt);
    const Rpc::BatchAnswer results = mailbox_->ReadBatch(answer);
    std::vector<Sent> sent;
    for (size_t i = 0; i < ids.size(); ++i) {
        Sent s;
        try {
            s.id = results.ItemResult(static_cast<uint64_t>(ids[i]),
                                      tasks[i] ? Rpc::ItemKind::Task : Rpc::ItemKind::Appointment);
            s.stored = true;
        } catch (const TalvexException& e) {
            s.fault = e.Message() + " (" + e.Code() + ")";
        }
        sent.push_back(s);
    }
    return sent;
}

nlohmann::json CalendarSim::Item(int64_t id) const {
    const auto items = Items();
    const auto it = items.find(id);
    // Reads the whole state on every call; an unknown id gives a null json.
    return it == items.end() ? nlohmann::json() : it->second;
}

std::map<int64_t, nlohmann::json> CalendarSim::Items() const {
    std::map<int64_t, nlohmann::json> items;
    const nlohmann::json state = sim_->State();
    for (const nlohmann::json& item : state["accounts"]["user@example.com"]["calendar"])
        items[item["id"].get<int64_t>()] = item;
    return items;
}

std::string CalendarSim::Upload(const std::string& content, const std::string& partHeader) {
    Rpc::MemoryStream stream(content);
    // An upload that returns no id gives an empty string.
    return mailbox_->UploadWithRelogon(stream, content.size(), &partHeader).value_or("");
}

}  // namespace Talvex::Testing
