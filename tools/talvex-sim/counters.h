/*
 * Atomic traffic counters of one endpoint: the request threads bump them concurrently, and the
 * state report reads them through Json().
 */
#pragma once
// Traffic counters of one endpoint, reported in the state.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>

namespace Talvex::Sim {

struct EndpointCounters {
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> batches{0};
    std::atomic<int64_t> faults{0};
    std::atomic<int64_t> bytesIn{0};
    std::atomic<int64_t> bytesOut{0};

    // Each counter is loaded on its own, so a snapshot taken while requests run may mix values
    // from slightly different moments.
    nlohmann::json Json() const {
        return {{"requests", requests.load()},
                {"batches", batches.load()},
                {"faults", faults.load()},
                {"bytesIn", bytesIn.load()},
                {"bytesOut", bytesOut.load()}};
    }
};

}  // namespace Talvex::Sim
