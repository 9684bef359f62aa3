/*
 * Decides each injected failure by counting every kind of request with its own atomic counter. A
 * rule fires when that count is a multiple of the rule's configured period, and a period of 0
 * switches the rule off. Delays and marker faults need no counter: they apply to every answer or
 * to every matching text.
 */
#include "tools/talvex-sim/fault_injector.h"

#include "tools/talvex-sim/soap.h"

#include <chrono>
#include <thread>

namespace Talvex::Sim {
namespace {
// With every = 3, the ordinals 3, 6 and 9 hit. Ordinals start at 1 because each counter is
// pre-incremented.
bool Hits(int64_t ordinal, int64_t every) { return every > 0 && ordinal % every == 0; }
}  // namespace

FaultInjector::SoapAction FaultInjector::NextSoapRequest() {
    // The atomic increment gives each concurrent request its own ordinal. When several rules hit
    // the same ordinal, the first one tested wins: with closeRequestEvery 2 and http500Every 3,
    // request 6 is dropped and never gets a 500.
    const int64_t n = ++soapRequests_;
    if (Hits(n, config_.closeRequestEvery)) return SoapAction::kClose;
    if (Hits(n, config_.http500Every)) return SoapAction::kHttp500;
    if (Hits(n, config_.hangEvery)) return SoapAction::kHang;
    if (Hits(n, config_.garbageEvery)) return SoapAction::kGarbage;
    if (Hits(n, config_.htmlEvery)) return SoapAction::kHtml;
    if (Hits(n, config_.truncateEvery)) return SoapAction::kTruncate;
    if (Hits(n, config_.notHttpEvery)) return SoapAction::kNotHttp;
    return SoapAction::kAnswer;
}

bool FaultInjector::NextUploadCloses() { return Hits(++uploads_, config_.closeUploadEvery); }

bool FaultInjector::NextBatchFails() { return Hits(++batches_, config_.failBatchEvery); }

int64_t FaultInjector::BytesBeforeClose(int64_t bodyLength) const {
    // For a body of 1000 bytes, closeAfterBytes 300 gives 300, closeAfterBytes 800 gives 500, and
    // 0 gives 500; the connection is never read past half the body.
    const int64_t half = bodyLength / 2;
    return config_.closeAfterBytes > 0 ? std::min(config_.closeAfterBytes, half) : half;
}

void FaultInjector::Delay() const {
    if (config_.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config_.delayMs));
}

void FaultInjector::CheckMarkers(const std::string& text) const {
    // Markers are case-sensitive substrings, and the first configured marker found decides the
    // fault's code and text.
    for (const FailMarker& m : config_.failMarkers)
        if (text.find(m.marker) != std::string::npos)
            throw SoapFault(m.code,
                            m.text.empty() ? "item refused (injected fault for marker " + m.marker + ")" : m.text);
}

}  // namespace Talvex::Sim
