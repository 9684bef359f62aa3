#pragma once
// The Talvex server simulator: SOAP user and administrator endpoints, the
// upload service, the download page and the inspection endpoints, on one
// HTTP or HTTPS listener.
//
//   Talvex::Sim::SimServer sim(Talvex::Sim::ParseConfigText(json));
//   sim.Start();                       // listens on config host:port (0 = any)
//   ... talk to sim.BaseUrl() ...
//   nlohmann::json state = sim.State();  // same as GET /sim/state
//   sim.Stop();                        // also done by the destructor
#include "tools/talvex-sim/config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Talvex::Sim {

class SimServer {
public:
    explicit SimServer(SimConfig config);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds and starts serving on a thread of its own; throws std::runtime_error
    // when it cannot (port taken, certificate unreadable).
    void Start();
    // Stops serving and, with a dump directory configured, writes the dump.
    // Safe to call more than once.
    void Stop();

    int Port() const;
    const std::string& Host() const;
    bool Tls() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT" or "https://..."
    const SimConfig& Config() const;
    // PEM of the throw-away certificate; empty unless tlsSelfSigned.
    std::string CertificatePem() const;

    nlohmann::json State() const;
    // The stored MIME of one message as the upload delivered it (also
    // GET /sim/messages/ACCOUNT/ID.eml); nullopt when there is none.
    std::optional<std::string> MessageMime(const std::string& account, int64_t id) const;
    // state.json plus ACCOUNT/ID.eml for every stored message.
    void WriteDump(const std::string& dir) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Talvex::Sim
