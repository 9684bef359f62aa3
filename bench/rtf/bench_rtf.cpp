// Compressed RTF and RTF-to-text throughput on a 1 MB generated document,
// with zlib (inflate / deflate level 6) on the same bytes as the reference
// point; the ratio printed at the end is LZFu time / zlib time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/rtf/compressed_rtf.h"
#include "platform/rtf/rtf_text.h"

namespace {

using namespace Talvex::Platform::Rtf;

// Built once, with fixed seed 11, so every run uses the same document. Fragments are added until
// the text reaches at least 1 MiB, and then the closing brace is appended.
const std::string& Document() {
    static const std::string doc = [] {
        std::mt19937 rng(11);
        const char* words[] = {"\\par ",       "meeting ",  "agenda ",   "{\\b bold}",
                               "\\'e9t\\'e9 ", "budget ",   "\\u8364? ", "{\\*\\htmltag <br>}",
                               "minutes ",     "Quarterly "};
        std::string d = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\pard ";
        while (d.size() < (1u << 20)) d += words[rng() % 10];
        return d + "}";
    }();
    return doc;
}

// Compresses at zlib level 6 into a buffer of compressBound's worst-case size, then shrinks the
// buffer to the length compress2 reports.
std::string Deflate(const std::string& in) {
    uLongf size = compressBound(in.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6);
    out.resize(size);
    return out;
}

void BM_LzfuDecompress(benchmark::State& state) {
    // Compression happens once, outside the timed loop; the output string is reused on every
    // iteration.
    std::string compressed = CompressLzfu(Document());
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(Decompress(compressed, out));
    // Every benchmark counts the uncompressed document size as its bytes processed, so their MB/s
    // figures can be compared.
    state.SetBytesProcessed(state.iterations() * Document().size());
}

void BM_ZlibInflate(benchmark::State& state) {
    std::string compressed = Deflate(Document());
    // Preallocated to the document size so the inflated data fits.
    std::string out(Document().size(), '\0');
    for (auto _ : state) {
        // Reset on each iteration because uncompress overwrites it with the length it produced.
        uLongf size = out.size();
        benchmark::DoNotOptimize(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                                            reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()));
    }
    state.SetBytesProcessed(state.iterations() * Document().size());
}

void BM_LzfuCompress(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CompressLzfu(Document()));
    state.SetBytesProcessed(state.iterations() * Document().size());
}

void BM_ZlibDeflate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Deflate(Document()));
    state.SetBytesProcessed(state.iterations() * Document().size());
}

void BM_RtfToText(benchmark::State& state) {
    // Converts the plain RTF document, not its compressed form.
    for (auto _ : state) benchmark::DoNotOptimize(RtfToText(Document()));
    state.SetBytesProcessed(state.iterations() * Document().size());
}

BENCHMARK(BM_LzfuDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzfuCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfToText)->Unit(benchmark::kMillisecond);

template <class F>
double Seconds(F f, int rounds) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void PrintRatios() {
    const std::string& doc = Document();
    std::string lz = CompressLzfu(doc), z = Deflate(doc), out(doc.size(), '\0');
    // Decompression is averaged over 20 rounds and compression over 3; a ratio above 1 means LZFu
    // took longer than zlib.
    double lzDec = Seconds([&] { benchmark::DoNotOptimize(Decompress(lz, out)); }, 20);
    double zDec = Seconds(
        [&] {
            uLongf n = out.size();
            uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
        },
        20);
    double lzComp = Seconds([&] { CompressLzfu(doc); }, 3);
    double zComp = Seconds([&] { Deflate(doc); }, 3);
    std::printf("document %zu bytes; LZFu %zu bytes, zlib %zu bytes\n", doc.size(), lz.size(), z.size());
    std::printf("decompress: LZFu %.2f ms, zlib %.2f ms, ratio %.2f\n", lzDec * 1e3, zDec * 1e3, lzDec / zDec);
    std::printf("compress:   LZFu %.2f ms, zlib %.2f ms, ratio %.2f\n", lzComp * 1e3, zComp * 1e3, lzComp / zComp);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios are timed separately, after the registered benchmarks have run.
    PrintRatios();
    return 0;
}
