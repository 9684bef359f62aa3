// Writing a generated corpus as PST, against a plain sequential write of the
// same number of bytes to the same directory; then the file read back
// completely by our reader (every message opened, every attachment read).
//
//   bench_pstgen [messages=50000] [mail|mixed=mixed] [dir=/tmp]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/pst/pst.h"
#include "tools/pstgen/generate.h"
#include "tools/pstgen/pst_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double RawWrite(const std::string& path, uint64_t bytes) {
    std::string buffer(1 << 20, 'x');
    auto t = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t done = 0; fd >= 0 && done < bytes;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes - done));
        if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) break;
        done += n;
    }
    if (fd >= 0) ::close(fd);
    double s = Since(t);
    std::filesystem::remove(path);
    return s;
}

struct ReadCount {
    size_t messages = 0;
    uint64_t attachmentBytes = 0;
};

void ReadFolder(const Talvex::Pst::Store& store, Talvex::Pst::Nid nid, ReadCount& c) {
    auto folder = store.OpenFolder(nid);
    if (!folder.ok()) return;
    auto ids = folder->MessageIds();
    if (ids.ok()) {
        for (auto id : *ids) {
            auto m = store.OpenMessage(id);
            if (!m.ok()) continue;
            ++c.messages;
            (void)m->Properties().All();
            auto atts = m->AttachmentTable();
            if (!atts.ok() || !atts->has_value()) continue;
            for (size_t r = 0; r < (*atts)->RowCount(); ++r) {
                auto a = m->OpenAttachment(*(**atts).RowId(r));
                if (a.ok() && a->OpenData().ok()) c.attachmentBytes += a->OpenData()->Size();
            }
        }
    }
    auto children = folder->SubfolderIds();
    if (children.ok())
        for (auto child : *children) ReadFolder(store, child, c);
}

}  // namespace

int main(int argc, char** argv) {
    Talvex::PstGen::GenerateOptions o;
    o.messages = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 50000;
    o.profile = argc > 2 && std::string(argv[2]) == "mail" ? Talvex::PstGen::SizeProfile::Mail
                                                            : Talvex::PstGen::SizeProfile::Mixed;
    std::string dir = argc > 3 ? argv[3] : "/tmp";
    std::string path = dir + "/bench_pstgen.pst";

    auto t = Clock::now();
    auto store = Talvex::PstGen::Generate(o);
    double generate = Since(t);
    t = Clock::now();
    std::string error;
    if (!Talvex::PstGen::WritePst(store, path, {}, error)) {
        std::fprintf(stderr, "write failed: %s\n", error.c_str());
        return 1;
    }
    double write = Since(t);
    uint64_t size = std::filesystem::file_size(path);
    double raw = RawWrite(dir + "/bench_pstgen.raw", size);

    t = Clock::now();
    ReadCount c;
    auto pst = Talvex::Pst::Store::Open(path);
    if (pst.ok()) ReadFolder(*pst, pst->IpmSubtree()->nid(), c);
    double read = Since(t);

    double mb = static_cast<double>(size) / 1e6;
    std::printf("messages %u, file %.1f MB\n", o.messages, mb);
    std::printf("generate in memory   %8.2f s\n", generate);
    std::printf("pstgen write         %8.2f s  %8.1f MB/s\n", write, mb / write);
    std::printf("raw write same bytes %8.2f s  %8.1f MB/s\n", raw, mb / raw);
    std::printf("ratio pstgen/raw     %8.2f\n", write / raw);
    std::printf("read back (our reader) %6.2f s: %zu of %u messages, %.1f MB attachments\n", read, c.messages,
                o.messages, static_cast<double>(c.attachmentBytes) / 1e6);
    std::filesystem::remove(path);
    return c.messages == o.messages ? 0 : 1;
}
