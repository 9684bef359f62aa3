// Opening and reading a large attachment through the MAPI store's
// OpenProperty stream, against doing so with the PST reader alone (the peer):
// time and how far each run's peak memory rises, each run in a fresh child
// process (the PST and the message are opened before the measured part).
//
// Usage: bench_mapi_stream [PST [ATTACHMENT-INDEX [RUNS]]]
//        (default: the msg_large fixture, its 30 MB attachment 1, 5 runs)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/mapi/large_value_reads.h"
#include "bench/msg/peak_memory.h"

namespace M = Talvex::Platform::Mapi;
namespace Reads = Talvex::Platform::Mapi::LargeValueReads;
namespace Peak = Talvex::Platform::Msg::PeakMemory;

namespace {

struct Run {
    double seconds = 0;
    long peakRiseKb = 0;
    uint64_t bytes = 0;
    std::string error;
};

// `read` drains the value once the child has opened what it needs; the
// child answers "seconds peakKb bytes" or an error.
Run Measure(const std::function<std::string(std::function<std::optional<uint64_t>()>&)>& open) {
    std::string answer = Reads::InChild([&]() -> std::string {
        std::function<std::optional<uint64_t>()> read;
        std::string error = open(read);
        if (!error.empty()) return "error: " + error;
        Peak::ResetPeak();
        const long before = Peak::PeakKb();
        auto start = std::chrono::steady_clock::now();
        auto bytes = read();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!bytes) return "error: read failed";
        return std::to_string(seconds) + " " + std::to_string(Peak::PeakKb() - before) + " " + std::to_string(*bytes);
    });
    Run run;
    if (std::sscanf(answer.c_str(), "%lf %ld %lu", &run.seconds, &run.peakRiseKb, &run.bytes) != 3) run.error = answer;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string pst = argc > 1 ? argv[1] : TALVEX_FIXTURE_DIR "/msg_large.pst";
    const size_t index = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::string chunk(Reads::kChunk, '\0');
    // What the reads use, opened in each child before the measured part.
    std::optional<Talvex::Pst::Store> pstStore;
    std::optional<Talvex::Pst::ValueStream> pstData;
    std::shared_ptr<M::MsgStore> mapiStore;
    std::shared_ptr<M::Attach> mapiAttach;
    std::shared_ptr<M::Stream> mapiStream;

    Run best[2];
    const char* names[2] = {"PST reader (peer)", "store stream"};
    for (int r = 0; r < runs; ++r) {
        Run reader = Measure([&](std::function<std::optional<uint64_t>()>& read) -> std::string {
            auto opened = Talvex::Pst::Store::Open(pst);
            if (!opened) return opened.error().ToString();
            pstStore = std::move(*opened);
            read = [&]() -> std::optional<uint64_t> {
                pstData = Reads::PstAttachmentData(*pstStore, index);
                if (!pstData) return std::nullopt;
                return Reads::Drain(*pstData, chunk);
            };
            return "";
        });
        Run stream = Measure([&](std::function<std::optional<uint64_t>()>& read) -> std::string {
            mapiAttach = Reads::StoreAttachment(pst, index, mapiStore);
            if (!mapiAttach) return "no such attachment";
            read = [&]() -> std::optional<uint64_t> {
                if (M::Failed(M::OpenPropertyStream(*mapiAttach, M::PR_ATTACH_DATA_BIN, mapiStream))) return std::nullopt;
                return Reads::Drain(*mapiStream, chunk);
            };
            return "";
        });
        const Run* both[2] = {&reader, &stream};
        for (int k = 0; k < 2; ++k) {
            if (!both[k]->error.empty()) {
                std::fprintf(stderr, "%s: %s\n", names[k], both[k]->error.c_str());
                return 1;
            }
            if (r == 0 || both[k]->seconds < best[k].seconds) best[k] = *both[k];
        }
    }
    const double sizeKb = best[0].bytes / 1024.0;
    std::printf("value of %.0f kB, best of %d runs each in a fresh process\n", sizeKb, runs);
    for (int k = 0; k < 2; ++k)
        std::printf("  %-18s %8.3f s %8.1f MB/s  peak rise %7ld kB (%.2f of the size)\n", names[k], best[k].seconds,
                    sizeKb / 1024.0 / best[k].seconds, best[k].peakRiseKb, best[k].peakRiseKb / sizeKb);
    std::printf("store stream / PST reader: time %.2f, peak rise %.2f\n", best[1].seconds / best[0].seconds,
                best[0].peakRiseKb > 0 ? double(best[1].peakRiseKb) / best[0].peakRiseKb : 0.0);
    return best[1].bytes == best[0].bytes ? 0 : 1;
}
