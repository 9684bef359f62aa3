// Writing a generated corpus as PST, against a plain sequential write of the
// same number of bytes to the same directory (the peer); then the file read
// back completely by our reader (every property, recipient table and
// attachment byte) and by pffexport (everything exported), both checked
// against the generated store's message count and attachment bytes.
//
//   bench_pstgen [messages=50000] [mail|mixed=mixed] [dir=/tmp] [--no-pffexport] [--ost4k]
#include <fcntl.h>
#include <sys/resource.h>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds since t.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Times writing exactly `bytes` bytes in 1 MiB chunks, including open and close but not the
// removal; for example, 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB. A failed open or a short
// write ends the loop early, and the elapsed time is still returned.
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
    // The scratch file is deleted, so it does not take up disk space during the later reads.
    fs::remove(path);
    return s;
}

struct ReadCount {
    size_t messages = 0;
    uint64_t attachmentBytes = 0;
    uint64_t propertyBytes = 0;
};

// Reads the stream to its end through a 1 MiB buffer that is shared across calls and whose
// contents are thrown away, returning the byte count. An error returns the bytes counted so far.
uint64_t Drain(Talvex::Pst::ValueStream stream) {
    static std::string buffer(1 << 20, '\0');
    uint64_t total = 0;
    for (;;) {
        auto n = stream.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()));
        if (!n.ok() || *n == 0) return total;
        total += *n;
    }
}

// Walks depth-first: first the folder's messages, then its subfolders. A folder that fails to open
// is skipped together with its whole subtree, and a message that fails to open is not counted.
void ReadFolder(const Talvex::Pst::Store& store, Talvex::Pst::Nid nid, ReadCount& c) {
    auto folder = store.OpenFolder(nid);
    if (!folder.ok()) return;
    auto ids = folder->MessageIds();
    if (ids.ok()) {
        for (auto id : *ids) {
            auto m = store.OpenMessage(id);
            if (!m.ok()) continue;
            ++c.messages;
            // Each property value adds the sizes of both its string and byte forms.
            for (const auto& v : m->Properties().All(UINT64_MAX)) c.propertyBytes += v.str.size() + v.bytes.size();
            auto rcpt = m->RecipientTable();
            if (rcpt.ok() && rcpt->has_value())
                for (size_t r = 0; r < (*rcpt)->RowCount(); ++r) (void)(*rcpt)->Cell(r, 0x3001001F);
            auto atts = m->AttachmentTable();
            if (!atts.ok() || !atts->has_value()) continue;
            for (size_t r = 0; r < (*atts)->RowCount(); ++r) {
                auto a = m->OpenAttachment(*(**atts).RowId(r));
                // A failed attachment open becomes a failed data result with the same error, so
                // both failures are skipped by the same check.
                auto data = a.ok() ? a->OpenData() : Talvex::Pst::Result<Talvex::Pst::ValueStream>(a.error());
                if (data.ok()) c.attachmentBytes += Drain(std::move(*data));
            }
        }
    }
    auto children = folder->SubfolderIds();
    if (children.ok())
        for (auto child : *children) ReadFolder(store, child, c);
}

// Item directories pffexport wrote and the bytes of the attachment files in them.
void CountExport(const fs::path& top, size_t& items, uint64_t& attachmentBytes) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        std::string name = e.path().filename().string();
        if (e.is_directory() && name.size() > 5 &&
            name.find_first_not_of("0123456789", name.size() - 5) == std::string::npos &&
            name.rfind("Attachment", 0) != 0)
            ++items;
        if (e.is_regular_file() && e.path().parent_path().filename() == "Attachments") attachmentBytes += e.file_size();
    }
}

// Returns the file's text, read in 64-byte pieces; a missing file gives an empty string, which
// atof later reads as 0.
std::string ReadText(const fs::path& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof buf, f)) s += buf;
        std::fclose(f);
    }
    return s;
}

double PeakMb(int who) {
    rusage u{};
    ::getrusage(who, &u);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    Talvex::PstGen::GenerateOptions o;
    // An argument that is not a number gives 0 messages.
    o.messages = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 50000;
    // Any second argument other than "mail" selects the mixed profile.
    o.profile = argc > 2 && std::string(argv[2]) == "mail" ? Talvex::PstGen::SizeProfile::Mail
                                                           : Talvex::PstGen::SizeProfile::Mixed;
    std::string dir = argc > 3 ? argv[3] : "/tmp";
    bool pffexport = true;
    Talvex::PstGen::WriteOptions options;
    // Flags are read only from the fourth argument on, so messages, profile and directory must all
    // be given before any flag.
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-pffexport") pffexport = false;
        if (std::string(argv[i]) == "--ost4k") options.fourK = true;
    }
    std::string path = dir + "/bench_pstgen.pst";

    auto t = Clock::now();
    auto store = Talvex::PstGen::Generate(o);
    double generate = Since(t);
    uint64_t expectedAttachmentBytes = 0;
    // The expected total is the size of every generated PR_ATTACH_DATA_BIN value; attachments
    // without that property add nothing.
    for (const auto& [nid, m] : store.Messages())
        for (const auto& a : m->attachments) {
            auto data = a.props.find(Talvex::Platform::Mapi::PROP_ID(Talvex::Platform::Mapi::PR_ATTACH_DATA_BIN));
            if (data != a.props.end()) expectedAttachmentBytes += data->second.s.size();
        }
    t = Clock::now();
    std::string error;
    if (!Talvex::PstGen::WritePst(store, path, options, error)) {
        std::fprintf(stderr, "write failed: %s\n", error.c_str());
        return 1;
    }
    double write = Since(t);
    // Measured after generation and writing, so the figure includes the in-memory store.
    double writerPeak = PeakMb(RUSAGE_SELF);
    uint64_t size = fs::file_size(path);
    // The comparison write uses exactly the PST's size and the same directory.
    double raw = RawWrite(dir + "/bench_pstgen.raw", size);

    t = Clock::now();
    ReadCount c;
    auto pst = Talvex::Pst::Store::Open(path);
    // If the store fails to open, the counts stay zero and the check below fails.
    if (pst.ok()) ReadFolder(*pst, pst->IpmSubtree()->nid(), c);
    double read = Since(t);

    double mb = static_cast<double>(size) / 1e6;
    std::printf("messages %u, %s file %.1f MB, attachments %.1f MB\n", o.messages,
                options.fourK ? "4K-page OST" : "PST", mb, static_cast<double>(expectedAttachmentBytes) / 1e6);
    std::printf("generate in memory     %8.2f s\n", generate);
    std::printf("pstgen write           %8.2f s  %8.1f MB/s  (peak RSS so far %.0f MB)\n", write, mb / write,
                writerPeak);
    std::printf("raw write same bytes   %8.2f s  %8.1f MB/s\n", raw, mb / raw);
    std::printf("ratio pstgen/raw write %8.2f\n", write / raw);
    std::printf(
        "our reader, everything %8.2f s  %8.1f MB/s: %zu of %u messages, %.1f MB attachments, %.1f MB properties\n",
        read, mb / read, c.messages, o.messages, static_cast<double>(c.attachmentBytes) / 1e6,
        static_cast<double>(c.propertyBytes) / 1e6);
    // Both the message count and the attachment bytes must match exactly.
    bool ok = c.messages == o.messages && c.attachmentBytes == expectedAttachmentBytes;
    if (pffexport) {
        fs::path out = fs::path(dir) / "bench_pstgen_export";
        fs::path rss = fs::path(dir) / "bench_pstgen.rss";
        t = Clock::now();
        // GNU time measures pffexport alone (a child forked from this process
        // would count the benchmark's own pages).
        int rc = std::system(("/usr/bin/time -f %M -o " + rss.string() + " pffexport -q -f all -m all -t " +
                              out.string() + " " + path + " >/dev/null 2>&1")
                                 .c_str());
        double pff = Since(t);
        // GNU time's %M is peak RSS in kilobytes, written to the rss file.
        double pffPeak = std::atof(ReadText(rss).c_str()) / 1024.0;
        fs::remove(rss);
        size_t items = 0;
        uint64_t exported = 0;
        // pffexport writes into the target path with ".export" appended.
        fs::path top = out.string() + ".export";
        t = Clock::now();
        if (fs::exists(top)) CountExport(top, items, exported);
        // Counting and removing the export are timed separately, so they are not part of
        // pffexport's figure.
        fs::remove_all(top);
        double cleanup = Since(t);
        std::printf(
            "pffexport, everything  %8.2f s  %8.1f MB/s: exit %d, %zu items, %.1f MB attachments (peak RSS %.0f MB)\n",
            pff, mb / pff, rc, items, static_cast<double>(exported) / 1e6, pffPeak);
        std::printf("(counting and removing the export: %.1f s)\n", cleanup);
        std::printf("ratio our reader/pffexport %6.2f\n", read / pff);
        // pffexport also has to exit with 0 and match both the item count and the attachment bytes
        // exactly.
        ok = ok && rc == 0 && items == o.messages && exported == expectedAttachmentBytes;
    }
    std::printf("peak RSS of the benchmark %.0f MB\n", PeakMb(RUSAGE_SELF));
    fs::remove(path);
    std::printf("%s\n", ok ? "read back completely" : "READ BACK INCOMPLETE");
    // The exit status reports whether every check passed.
    return ok ? 0 : 1;
}
