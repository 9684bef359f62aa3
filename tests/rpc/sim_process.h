// Runs build/bin/talvex-sim as a child process on 127.0.0.1 with an ephemeral
// port, for tests and benchmarks; stopped (SIGTERM) when the object goes.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Talvex::Rpc::Testing {

class SimProcess {
public:
    // `config` is the simulator's JSON configuration; `flags` extra
    // command-line flags (e.g. "--tls-self-signed").
    explicit SimProcess(const nlohmann::json& config, const std::vector<std::string>& flags = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint16_t Port() const { return port_; }
    // GET /sim/state over plain HTTP.
    nlohmann::json State() const;

    static std::string Binary();

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string configPath_;
};

// The standard two-account configuration (user@example.com / secret,
// admin@example.com / adminpw).
nlohmann::json BasicConfig();

}  // namespace Talvex::Rpc::Testing
