#pragma once
// Deterministic failures configured under "faults": each rule counts its own
// kind of request from the start of the server.
#include "tools/talvex-sim/config.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Talvex::Sim {

class FaultInjector {
public:
    explicit FaultInjector(const FaultConfig& config) : config_(config) {}

    enum class SoapAction { kAnswer, kClose, kHttp500, kHang, kGarbage, kHtml, kTruncate, kNotHttp };
    // Counts one SOAP request and decides its fate.
    SoapAction NextSoapRequest();
    // Counts one upload; true when its connection is to be dropped.
    bool NextUploadCloses();
    // Counts one BatchRequest; true when it fails as a whole.
    bool NextBatchFails();
    // Bytes to read before dropping a connection carrying bodyLength bytes.
    int64_t BytesBeforeClose(int64_t bodyLength) const;
    void Delay() const;
    // Throws the configured SoapFault when text carries a marker.
    void CheckMarkers(const std::string& text) const;

private:
    const FaultConfig& config_;
    std::atomic<int64_t> soapRequests_{0};
    std::atomic<int64_t> uploads_{0};
    std::atomic<int64_t> batches_{0};
};

}  // namespace Talvex::Sim
