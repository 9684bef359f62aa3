// 10,000 small messages into talvex-sim on loopback: batches of 32 against
// one request per item ("nobatch"). Prints items per second and client CPU
// time per item for both, and their ratios.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/exceptions.h"
#include "rpc/mailbox.h"
#include "sim_process.h"

using namespace Talvex;
using namespace Talvex::Rpc;

namespace {

constexpr int kItems = 10000;
constexpr int kBatchSize = 32;

// User plus system CPU of the whole process, across all its threads.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// About 1 KB of MIME: fixed headers and twelve numbered body lines; i changes only the subject.
std::string Message(int i) {
    std::string mime = "From: sender@example.com\r\nTo: user@example.com\r\nSubject: message " + std::to_string(i) +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    for (int line = 0; line < 12; ++line)
        mime += "A line of body text for the loopback benchmark, number " + std::to_string(line) + ".\r\n";
    return mime;
}

struct Result {
    double itemsPerSecond;
    double cpuMicrosPerItem;
    int failed;
};

Result Run(bool batched) {
    // Each mode gets its own simulator, so the two runs share no server state.
    Testing::SimProcess sim(Testing::BasicConfig());
    ImportParams params;
    params.logDirectory = "/tmp";
    Mailbox mailbox(Endpoint{"127.0.0.1", sim.Port(), false, false, 60000}, params);
    if (!mailbox.Logon("user@example.com", "secret")) throw std::runtime_error("logon failed");

    int failed = 0;
    std::vector<int64_t> pending;
    // Sends the open batch and checks the result of each pending id; an id whose result throws
    // counts as a failure.
    auto flush = [&] {
        const Response answer = mailbox.ExecuteBatch(std::nullopt);
        for (int64_t id : pending) {
            try {
                mailbox.BatchResult(answer, static_cast<uint64_t>(id), ItemKind::Message);
            } catch (const TalvexException&) {
                ++failed;
            }
        }
        pending.clear();
    };

    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kItems; ++i) {
        // Opens a batch whenever none is open, so a new one starts after each flush.
        if (batched && !mailbox.InBatch()) mailbox.BeginBatch();
        const std::string mime = Message(i);
        MemoryStream stream(mime);
        try {
            const int64_t id = mailbox.AddMessage(stream, mime.size(), 2, "", {}, 116444736000000000ull, std::nullopt);
            // Only batched ids are kept; in the other mode each call stands alone.
            if (batched) pending.push_back(id);
        } catch (const TalvexException&) {
            ++failed;
        }
        // Flushes every 32 items: 10000 = 312 × 32 + 16, so the final 16 are sent by the flush
        // after the loop.
        if (batched && pending.size() >= kBatchSize) flush();
    }
    if (batched && mailbox.InBatch() && !pending.empty()) flush();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    // Items per second of wall time and CPU microseconds per item; for example, a 2 s wall time
    // gives 5000 items/s.
    return {kItems / wall, cpu / kItems * 1e6, failed};
}

}  // namespace

int main() {
    try {
        // The batched run goes first, then the unbatched one, each against a fresh simulator.
        const Result batch = Run(true);
        const Result single = Run(false);
        std::printf("bench_rpc_batch: %d messages of ~1 KB, upload + AddMsgRequest each, talvex-sim on loopback\n",
                    kItems);
        std::printf("  batches of %d : %8.0f items/s  %7.1f us client CPU/item  (%d failed)\n", kBatchSize,
                    batch.itemsPerSecond, batch.cpuMicrosPerItem, batch.failed);
        std::printf("  nobatch       : %8.0f items/s  %7.1f us client CPU/item  (%d failed)\n", single.itemsPerSecond,
                    single.cpuMicrosPerItem, single.failed);
        std::printf("  ratio batch/nobatch: throughput x%.2f, client CPU per item x%.2f\n",
                    batch.itemsPerSecond / single.itemsPerSecond, batch.cpuMicrosPerItem / single.cpuMicrosPerItem);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_rpc_batch: %s\n", e.what());
    } catch (const RpcException& e) {
        std::fprintf(stderr, "bench_rpc_batch: transport error %u: %s\n", e.Error(), e.Text().c_str());
    }
    return 1;
}
