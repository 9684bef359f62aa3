// How much of a damaged PST each reader gets back intact: this reader,
// readpst and pffexport on the same damaged copies in the same run.
//
//   bench_pst_recovery [--seeds N] [--verbose] [FILE.pst ...]
//
// Without files: the shared real PSTs and several pstgen fixtures. Each file
// is damaged with every kind of the table (inverted runs, 20 and 200 random
// bit flips, zeroed pages, truncation), N seeds each (default 8), by the
// tests' seeded damage generator, so `pst-damage` can replay any copy.
//
// Each reader is judged against its own output for the undamaged file: an
// item is intact when its whole output is identical (this reader: every
// property, recipient, attachment and embedded message; readpst: the .eml/
// .vcf/.ics file, random MIME boundaries and export time aside; pffexport:
// every file of the item's directory), changed when the reader gave it out
// without an error but different, lost otherwise. A reader that dies by a
// signal or runs past the time limit crashed on that copy.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/pst/peer_export.h"
#include "tests/pst/store_items.h"
#include "tests/pst/test_util.h"
#include "tests/support/pst_damage.h"

using namespace Talvex;
using namespace Talvex::PstBench;
using namespace Talvex::PstTest;
using Talvex::TestSupport::DamageKind;
using Talvex::TestSupport::DamageSpec;
namespace fs = std::filesystem;

namespace {

constexpr int kPeerTimeoutSeconds = 60;

struct Tally {
    size_t runs = 0, original = 0, intact = 0, changed = 0, extra = 0, lost = 0, lostUnreported = 0, crashes = 0;
    void Add(const Tally& o) {
        runs += o.runs, original += o.original, intact += o.intact, changed += o.changed, extra += o.extra;
        lost += o.lost, lostUnreported += o.lostUnreported, crashes += o.crashes;
    }
    double IntactShare() const { return original ? 100.0 * double(intact) / double(original) : 0; }
};

const char* kReaders[] = {"talvex", "readpst", "pffexport"};

// Peer items compared as multisets of digests: a peer names items by their
// order, which damage changes.
Tally ComparePeer(const PeerRun& original, const PeerRun& damaged) {
    Tally t;
    t.runs = 1;
    t.original = original.ItemCount();
    if (damaged.crashed) {
        t.crashes = 1;
        t.lost = t.original;
        return t;
    }
    for (const auto& [digest, count] : damaged.items) {
        auto it = original.items.find(digest);
        const size_t matched = it == original.items.end() ? 0 : std::min(count, it->second);
        t.intact += matched;
        t.changed += count - matched;  // a peer has no way to say which are new
    }
    t.lost = t.original - t.intact;
    return t;
}

Tally CompareOurs(const StoreItems& original, const StoreItems& damaged) {
    ItemComparison c = CompareItems(original, damaged);
    Tally t;
    t.runs = 1;
    t.original = c.original;
    t.intact = c.intact;
    t.changed = c.changed;
    t.extra = c.extra;
    t.lost = c.reported + c.unreported;
    t.lostUnreported = c.unreported;
    return t;
}

struct Kind {
    const char* name;
    DamageKind kind;
    unsigned count;
    size_t runLength;
};

const Kind kKinds[] = {
    {"inverted runs x4", DamageKind::InvertedRuns, 4, 16}, {"bit flips x20", DamageKind::BitFlips, 20, 16},
    {"bit flips x200", DamageKind::BitFlips, 200, 16},     {"zeroed pages x3", DamageKind::ZeroedPages, 3, 16},
    {"truncation", DamageKind::Truncation, 1, 16},
};

std::vector<std::string> DefaultFiles() {
    std::vector<std::string> files;
    for (const char* name :
         {"outlook-sample", "contacts-calendar", "dist-list", "password", "sample-contacts", "personal-storage"})
        files.push_back(std::string(TALVEX_TESTDATA_DIR) + "/pst/" + name + ".pst");
    for (const char* name :
         {"conversion_mail", "conversion_edges", "conversion_ansi", "msg_kinds", "pstgen_calendar", "e2e_flags"})
        files.push_back(std::string(TALVEX_FIXTURE_DIR) + "/" + name + ".pst");
    return files;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PrintRow(const char* label, const char* reader, const Tally& t) {
    std::printf("%-18s %-10s %5zu %7zu %7zu %6.1f%% %7zu %6zu %6zu %6zu %7zu\n", label, reader, t.runs, t.original,
                t.intact, t.IntactShare(), t.changed, t.extra, t.lost, t.lostUnreported, t.crashes);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned seeds = 8;
    bool verbose = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc) seeds = unsigned(std::atoi(argv[++i]));
        else if (a == "--verbose") verbose = true;
        else files.push_back(a);
    }
    if (files.empty()) files = DefaultFiles();
    const fs::path scratch = fs::temp_directory_path() / ("bench-pst-recovery-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::string copy = (scratch / "damaged.pst").string();

    std::map<std::string, Tally> byKind[3];
    Tally total[3];
    for (const std::string& file : files) {
        const std::vector<uint8_t> bytes = ReadFile(file);
        const StoreItems ours = ReadStoreItems(bytes);
        if (!ours.opened || ours.clean.empty()) {
            std::printf("skipped %s: %s\n", file.c_str(),
                        ours.opened ? "no messages" : ours.openError.ToString().c_str());
            continue;
        }
        const PeerRun peers[2] = {RunPeer(Peer::Readpst, file, scratch.string(), kPeerTimeoutSeconds),
                                  RunPeer(Peer::Pffexport, file, scratch.string(), kPeerTimeoutSeconds)};
        std::printf("%s: %zu messages; readpst %zu items, pffexport %zu items\n", fs::path(file).filename().c_str(),
                    ours.clean.size(), peers[0].ItemCount(), peers[1].ItemCount());
        for (const Kind& k : kKinds) {
            for (unsigned s = 1; s <= seeds; ++s) {
                DamageSpec spec{k.kind, k.count, s, k.runLength, 0};
                std::vector<uint8_t> damaged = bytes;
                TestSupport::Damage(damaged, spec);
                WriteFile(copy, damaged);
                Tally t[3];
                const StoreItems read = ReadStoreItems(damaged);
                t[0] = CompareOurs(ours, read);
                t[1] = ComparePeer(peers[0], RunPeer(Peer::Readpst, copy, scratch.string(), kPeerTimeoutSeconds));
                t[2] = ComparePeer(peers[1], RunPeer(Peer::Pffexport, copy, scratch.string(), kPeerTimeoutSeconds));
                for (int r = 0; r < 3; ++r) {
                    byKind[r][k.name].Add(t[r]);
                    total[r].Add(t[r]);
                }
                if (verbose)
                    std::printf(
                        "  %-40s talvex %zu/%zu (changed %zu) readpst %zu/%zu (changed %zu%s) pffexport "
                        "%zu/%zu (changed %zu%s)\n",
                        (fs::path(file).filename().string() + " " + TestSupport::DescribeDamage(spec)).c_str(),
                        t[0].intact, t[0].original, t[0].changed + t[0].extra, t[1].intact, t[1].original, t[1].changed,
                        t[1].crashes ? ", crashed" : "", t[2].intact, t[2].original, t[2].changed,
                        t[2].crashes ? ", crashed" : "");
                if (verbose && t[0].lost > 0) {
                    if (!read.opened) std::printf("    not opened: %s\n", read.openError.ToString().c_str());
                    for (size_t e = 0; e < read.errors.size() && e < 4; ++e)
                        std::printf("    %s\n", read.errors[e].c_str());
                }
            }
        }
    }
    fs::remove_all(scratch);

    std::printf("\n%-18s %-10s %5s %7s %7s %7s %7s %6s %6s %6s %7s\n", "damage", "reader", "runs", "items", "intact",
                "share", "changed", "extra", "lost", "unnamed", "crashes");
    for (const Kind& k : kKinds)
        for (int r = 0; r < 3; ++r) PrintRow(k.name, kReaders[r], byKind[r][k.name]);
    for (int r = 0; r < 3; ++r) PrintRow("all", kReaders[r], total[r]);
    const double best = std::max(total[1].IntactShare(), total[2].IntactShare());
    std::printf("\nintact share: talvex %.1f%%, better peer %.1f%%, ratio %.2f\n", total[0].IntactShare(), best,
                best > 0 ? total[0].IntactShare() / best : 0.0);
    std::printf(
        "(unnamed: lost without an error naming the item itself, e.g. with its folder or the whole file;\n"
        " the peers name nothing they lose)\n");
    return 0;
}
