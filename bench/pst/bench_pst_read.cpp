// Reads every message of a PST (all properties, recipient rows, attachment
// data, embedded messages) and compares the time with readpst and pffexport
// on the same file in the same run.
//
//   bench_pst_read [FILE.pst]     (default: the largest shared test PST)
//   bench_pst_read --generate MB  (a Unicode PST of about MB megabytes, 400
//                                  messages with one attachment each, written
//                                  by the tests' file writer to a temporary file)
//
// The peers also write what they read to files (in a temporary directory);
// the reader only reads. Resident memory is the peak of this process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pst/pst.h"
#include "tests/pst/pst_builder.h"

using namespace Talvex::Pst;
namespace fs = std::filesystem;

namespace {

struct Totals {
    size_t messages = 0, properties = 0, recipients = 0, attachments = 0, failures = 0;
    uint64_t attachmentBytes = 0;
};

// Counts the message and its properties, recipient rows and attachments into t. A property load
// error, an unreadable row or an attachment that cannot be opened counts as a failure instead of
// stopping the walk.
void ReadMessage(const Message& m, Totals& t, int depth) {
    ++t.messages;
    std::vector<Error> errors;
    t.properties += m.Properties().All(PropertyContext::kDefaultLoadLimit, &errors).size();
    t.failures += errors.size();
    // Both the Result and the table inside it must be present. A message without a recipient table
    // adds nothing.
    if (auto rt = m.RecipientTable(); rt && *rt)
        for (size_t r = 0; r < (*rt)->RowCount(); ++r) {
            if ((*rt)->Row(r)) ++t.recipients;
            else ++t.failures;
        }
    auto at = m.AttachmentTable();
    if (!at || !*at) return;
    // One 64 KiB buffer serves every attachment of this message.
    std::vector<uint8_t> buf(64 * 1024);
    for (size_t r = 0; r < (*at)->RowCount(); ++r) {
        auto id = (*at)->RowId(r);
        auto a = id ? m.OpenAttachment(*id) : Result<Attachment>(id.error());
        if (!a) {
            ++t.failures;
            continue;
        }
        ++t.attachments;
        t.properties += a->Properties().All(PropertyContext::kDefaultLoadLimit, &errors).size();
        // Method 5 attachments are read as embedded messages, never as data bytes. depth < 8 stops
        // the recursion eight levels below the folder's message.
        if (a->Method() == 5) {
            if (auto inner = a->OpenEmbeddedMessage(); inner && depth < 8) ReadMessage(*inner, t, depth + 1);
            continue;
        }
        if (auto data = a->OpenData()) {
            // Reads by offset until Read fails or returns 0, summing the bytes read.
            for (uint64_t off = 0;;) {
                auto n = data->Read(off, buf);
                if (!n || *n == 0) break;
                off += *n;
                t.attachmentBytes += *n;
            }
        }
    }
}

// Skips search folders' message lists and reads both normal and associated messages. Subfolder
// recursion stops at depth 64, and a folder that cannot be opened counts as one failure.
void ReadFolder(const Store& s, Nid nid, Totals& t, int depth) {
    auto f = s.OpenFolder(nid);
    if (!f) {
        ++t.failures;
        return;
    }
    if (!f->IsSearchFolder())
        for (auto list : {f->MessageIds(), f->AssociatedMessageIds()}) {
            if (!list) continue;
            for (Nid m : *list) {
                auto msg = s.OpenMessage(m);
                if (msg) ReadMessage(*msg, t, 0);
                else ++t.failures;
            }
        }
    if (auto children = f->SubfolderIds(); children && depth < 64)
        for (Nid c : *children) ReadFolder(s, c, t, depth + 1);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Mean seconds of `runs` executions of a shell command.
double TimeCommand(const std::string& cmd, int runs) {
    // The timing includes the shell's start. A nonzero exit only warns, and its time still enters
    // the mean.
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        total += Seconds(std::chrono::steady_clock::now() - t0);
        if (rc != 0) std::fprintf(stderr, "warning: '%s' exited with %d\n", cmd.c_str(), rc);
    }
    return total / runs;
}

// Returns the largest .pst in the test data directory by file size, or an empty string when there
// is none.
std::string LargestTestPst() {
    std::string best;
    uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(TALVEX_TESTDATA_DIR "/pst"))
        if (e.path().extension() == ".pst" && e.file_size() > size) {
            size = e.file_size();
            best = e.path();
        }
    return best;
}

}  // namespace

// Builds 400 messages, each with an attachment of megabytes * 1 MiB / 400 bytes and at least 1:
// 100 MB gives 262,144 bytes each. The whole file is built in memory before it is written.
std::string Generate(size_t megabytes, const fs::path& dir) {
    using namespace Talvex::PstTest;
    std::vector<SimpleMessage> msgs;
    const size_t n = 400, each = std::max<size_t>(1, megabytes * 1024 * 1024 / n);
    for (size_t i = 0; i < n; ++i) {
        Bytes data(each);
        for (size_t k = 0; k < each; ++k) data[k] = uint8_t(k * 31 + i);
        msgs.push_back({"IPM.Note", Utf16("Message " + std::to_string(i)), "data.bin", std::move(data)});
    }
    Bytes file = BuildSimpleStore(msgs, BuildOptions{});
    const std::string path = (dir / "generated.pst").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::perror(path.c_str());
    if (f) std::fclose(f);
    return path;
}

int main(int argc, char** argv) {
    const fs::path tmp = fs::temp_directory_path() / ("bench_pst_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::string file = LargestTestPst();
    // Needs the MB count after --generate. path is built the same way Generate builds it, and the
    // parent waits for the child before using it.
    if (argc > 2 && std::string(argv[1]) == "--generate") {
        // Generated in a child so its buffer does not count in our memory.
        const std::string path = (tmp / "generated.pst").string();
        if (fork() == 0) {
            Generate(std::stoul(argv[2]), tmp);
            _exit(0);
        }
        int status = 0;
        wait(&status);
        file = path;
    } else if (argc > 1) {
        file = argv[1];
    }
    std::printf("file: %s (%ju bytes)\n", file.c_str(), uintmax_t(fs::file_size(file)));

    Totals t;
    int iterations = 0;
    auto start = std::chrono::steady_clock::now();
    // Files above 64 MiB get one pass. Smaller files repeat whole passes until 2 s have passed,
    // and the time is divided by the pass count.
    const double minSeconds = fs::file_size(file) > (64u << 20) ? 0.0 : 2.0;
    do {
        auto store = Store::Open(file);
        if (!store) {
            std::fprintf(stderr, "cannot open: %s\n", store.error().ToString().c_str());
            return 1;
        }
        // Reset on every pass, so the printed counts are those of the last pass, not sums.
        t = Totals{};
        ReadFolder(*store, SpecialNid::RootFolder, t, 0);
        ++iterations;
    } while (Seconds(std::chrono::steady_clock::now() - start) < minSeconds);
    // Includes opening the store on each pass.
    const double ours = Seconds(std::chrono::steady_clock::now() - start) / iterations;
    struct rusage ru {};
    // ru_maxrss is in kB on Linux, hence the / 1024 for MB. It is the peak over all passes.
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "talvex reader: %.4f s per pass (%d passes): %zu messages, %zu properties, %zu recipients, "
        "%zu attachments (%ju bytes), %zu failures; peak RSS %ld MB\n",
        ours, iterations, t.messages, t.properties, t.recipients, t.attachments, uintmax_t(t.attachmentBytes),
        t.failures, ru.ru_maxrss / 1024);

    // Peers run once on files above 64 MiB and three times otherwise.
    const int runs = fs::file_size(file) > (64u << 20) ? 1 : 3;
    std::string q = "'" + file + "'";
    // The output directory is recreated before each run, so every run writes into an empty one.
    double readpst = TimeCommand("rm -rf '" + tmp.string() + "/r' && mkdir '" + tmp.string() +
                                     "/r' && readpst -q -j 0 -e -o '" + tmp.string() + "/r' " + q + " >/dev/null 2>&1",
                                 runs);
    // Removes every path starting with p in the scratch directory before each export.
    double pffexport = TimeCommand(
        "rm -rf '" + tmp.string() + "/p'* && pffexport -q -t '" + tmp.string() + "/p' " + q + " >/dev/null 2>&1", runs);
    // Peer time over ours, so a value above 1 means this reader was faster.
    std::printf("readpst -j 0 -e: %.4f s per run (%d runs)  -> talvex is %.1fx faster\n", readpst, runs,
                readpst / ours);
    std::printf("pffexport -t:    %.4f s per run (%d runs)  -> talvex is %.1fx faster\n", pffexport, runs,
                pffexport / ours);
    // Compares against the faster peer, the one with the smaller mean time.
    std::printf("ratio against the faster peer: %.1fx\n", std::min(readpst, pffexport) / ours);
    fs::remove_all(tmp);
    return 0;
}
