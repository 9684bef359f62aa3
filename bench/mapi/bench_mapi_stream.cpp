// Opening and reading large values through the MAPI store's OpenProperty
// stream, against doing so with the PST reader alone (the peer, which gives
// the stored bytes): a 30 MB attachment, and a 16 MB Unicode body that the
// store decodes to UTF-8 on the way. Time and how far each run's peak memory
// rises, each run in a fresh child process (the PST and the message are
// opened before the measured part).
//
// Usage: bench_mapi_stream [RUNS]  (default 5; the best run of each is shown)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/mapi/large_value_reads.h"
#include "bench/msg/peak_memory.h"

namespace M = Talvex::Platform::Mapi;
namespace P = Talvex::Pst;
namespace Reads = Talvex::Platform::Mapi::LargeValueReads;
namespace Peak = Talvex::Platform::Msg::PeakMemory;

namespace {

struct Run {
    double seconds = 0;
    long peakRiseKb = 0;
    uint64_t bytes = 0;
    std::string error;
};

// Sets the measured read up (its holders kept by the caller); "" or an error.
using Reader = std::function<std::optional<uint64_t>()>;
using Opener = std::function<std::string(Reader&)>;

// The child answers "seconds peakKb bytes" or an error.
Run Measure(const Opener& open) {
    std::string answer = Reads::InChild([&]() -> std::string {
        Reader read;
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

bool Compare(const char* what, const Opener& peer, const Opener& store, int runs) {
    Run best[2];
    const char* names[2] = {"PST reader (peer)", "store stream"};
    for (int r = 0; r < runs; ++r) {
        const Run both[2] = {Measure(peer), Measure(store)};
        for (int k = 0; k < 2; ++k) {
            if (!both[k].error.empty()) {
                std::fprintf(stderr, "%s, %s: %s\n", what, names[k], both[k].error.c_str());
                return false;
            }
            if (r == 0 || both[k].seconds < best[k].seconds) best[k] = both[k];
        }
    }
    std::printf("%s, best of %d runs each in a fresh process\n", what, runs);
    for (const Run& run : best) {
        const double kb = run.bytes / 1024.0;
        std::printf("  %-18s %8.0f kB %8.3f s %8.1f MB/s  peak rise %7ld kB (%.2f of the bytes read)\n",
                    names[&run - best], kb, run.seconds, kb / 1024.0 / run.seconds, run.peakRiseKb,
                    run.peakRiseKb / kb);
    }
    std::printf("  store stream / PST reader: time %.2f, peak rise %.2f\n", best[1].seconds / best[0].seconds,
                best[0].peakRiseKb > 0 ? double(best[1].peakRiseKb) / best[0].peakRiseKb : 0.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string attachmentPst = TALVEX_FIXTURE_DIR "/msg_large.pst";
    const std::string bodyPst = TALVEX_FIXTURE_DIR "/mapi_stream_body.pst";
    std::string chunk(Reads::kChunk, '\0');
    // What the reads use, opened in each child before the measured part.
    std::optional<P::Store> pstStore;
    std::optional<P::Message> pstMessage;
    std::optional<P::ValueStream> pstData;
    std::shared_ptr<M::MsgStore> mapiStore;
    std::shared_ptr<M::MapiProp> mapiHolder;
    std::shared_ptr<M::Stream> mapiStream;

    auto openPst = [&](const std::string& path) -> std::string {
        auto opened = P::Store::Open(path);
        if (!opened) return opened.error().ToString();
        pstStore = std::move(*opened);
        pstMessage = Reads::PstFirstMessage(*pstStore);
        return pstMessage ? "" : "no message";
    };
    auto drainMapi = [&](uint32_t tag) -> Reader {
        return [&, tag]() -> std::optional<uint64_t> {
            if (M::Failed(M::OpenPropertyStream(*mapiHolder, tag, mapiStream))) return std::nullopt;
            return Reads::Drain(*mapiStream, chunk);
        };
    };

    const bool attachment = Compare(
        "30 MB attachment (PR_ATTACH_DATA_BIN)",
        [&](Reader& read) {
            read = [&]() -> std::optional<uint64_t> {
                pstData = Reads::PstAttachmentData(*pstStore, 1);
                return pstData ? Reads::Drain(*pstData, chunk) : std::nullopt;
            };
            return openPst(attachmentPst);
        },
        [&](Reader& read) -> std::string {
            mapiHolder = Reads::StoreAttachment(attachmentPst, 1, mapiStore);
            read = drainMapi(M::PR_ATTACH_DATA_BIN);
            return mapiHolder ? "" : "no attachment";
        },
        runs);
    const bool body = Compare(
        "16 MB Unicode body (PR_BODY_W; the peer reads UTF-16, the store gives UTF-8)",
        [&](Reader& read) {
            read = [&]() -> std::optional<uint64_t> {
                auto stream = pstMessage->Properties().OpenStream(static_cast<uint16_t>(M::PROP_ID(M::PR_BODY_W)));
                if (!stream) return std::nullopt;
                pstData = *stream;
                return Reads::Drain(*pstData, chunk);
            };
            return openPst(bodyPst);
        },
        [&](Reader& read) -> std::string {
            mapiHolder = Reads::InboxMessage(bodyPst, "", mapiStore);
            read = drainMapi(M::PR_BODY_W);
            return mapiHolder ? "" : "no message";
        },
        runs);
    return attachment && body ? 0 : 1;
}
