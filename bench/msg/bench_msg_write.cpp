// Writing large streams into a compound file, against writing the same bytes
// to a plain file with write(): time, and how far the process's peak memory
// rises (it must not follow the stream size).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/msg/compound_file.h"

using Talvex::Platform::Msg::ChunkReader;
using Talvex::Platform::Msg::CompoundFileWriter;

namespace {

// On Linux, ru_maxrss is the process's highest resident size in kB. It never falls, so each row's
// rise includes all earlier runs.
long PeakRssKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Bytes made on the fly, 64 KB at a time, as a store hands out attachment data.
ChunkReader Source(uint64_t size, uint64_t& given) {
    // Each call gives min(capacity, bytes left, 65536) bytes of a pattern derived from the offset,
    // and 0 bytes means the end. given lives with the caller, who must keep it alive as long as
    // the reader.
    given = 0;
    return [size, &given](char* buffer, size_t capacity, size_t& got, std::string&) {
        got = static_cast<size_t>(std::min<uint64_t>({capacity, size - given, 65536}));
        for (size_t i = 0; i < got; ++i) buffer[i] = static_cast<char>((given + i) * 131);
        given += got;
        return true;
    };
}

// Open and Finish are inside the timing. Any failure ends the process.
double WriteCompound(const std::string& path, uint64_t size) {
    auto start = std::chrono::steady_clock::now();
    CompoundFileWriter w;
    uint64_t given = 0;
    if (!w.Open(path, {}) || !w.AddStream(CompoundFileWriter::kRoot, "__substg1.0_37010102", Source(size, given)) ||
        !w.Finish()) {
        std::fprintf(stderr, "compound file write failed: %s\n", w.Error().c_str());
        std::exit(1);
    }
    return Seconds(start);
}

double WritePlain(const std::string& path, uint64_t size) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    uint64_t given = 0;
    ChunkReader source = Source(size, given);
    std::string buffer(65536, '\0'), error;
    for (;;) {
        size_t got = 0;
        source(buffer.data(), buffer.size(), got, error);
        // A call that gives 0 bytes marks the end of the source.
        if (got == 0) break;
        if (::write(fd, buffer.data(), got) != static_cast<ssize_t>(got)) {
            std::perror("write");
            std::exit(1);
        }
    }
    ::close(fd);
    return Seconds(start);
}

}  // namespace

int main() {
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string cfb = dir + "/bench_msg_write.cfb", plain = dir + "/bench_msg_write.bin";
    const long baseline = PeakRssKb();
    std::printf("%-10s %12s %12s %8s %18s\n", "stream", "compound s", "write() s", "ratio", "peak RSS rise KB");
    // For each size the plain file is written first, then the compound file. A ratio above 1 means
    // the compound file took longer.
    for (uint64_t mb : {30, 300}) {
        const uint64_t size = mb * 1024 * 1024;
        double peer = WritePlain(plain, size);
        double ours = WriteCompound(cfb, size);
        std::printf("%7llu MB %12.3f %12.3f %8.2f %18ld\n", static_cast<unsigned long long>(mb), ours, peer,
                    ours / peer, PeakRssKb() - baseline);
        std::filesystem::remove(cfb);
        std::filesystem::remove(plain);
    }
    return 0;
}
