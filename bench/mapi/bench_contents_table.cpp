// Reads the contents table of a folder of N mails (default 20,000) of a PST
// file as the importer's folder walk reads it: columns PR_ENTRYID,
// PR_CLIENT_SUBMIT_TIME, PR_SEARCH_KEY, the walk's message-class
// restriction, sorted by delivery time, counted, then read in batches.
//
// Peers in the same run, on the same file, through the PST reader alone:
//   three columns   open each message node of the folder and decode those
//                   three properties (the entry ID made from the node id)
//   every property  open each message node and decode all its properties,
//                   as a table row load did when it took every property
//
//   bench_contents_table [mails=20000] [repeats=5] [table]
//   (with "table", the table alone is read: for a profiler)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/mapi/memory_store.h"
#include "platform/mapi/pst_store.h"
#include "platform/mapi/restriction.h"
#include "platform/pst/pst.h"
#include "tools/pstgen/pst_writer.h"

namespace PM = Talvex::Platform::Mapi;
namespace P = Talvex::Pst;

namespace {

// A mail of about 2 KB of text, like those of the import benchmark.
PM::MessageData Mail(int i, int mails) {
    const std::string n = std::to_string(i), sender = "sender" + std::to_string(i % 50);
    // Delivery times out of the order of the nodes, so that the sort has work.
    const int64_t time = 130000000000000000LL + static_cast<int64_t>((i * 7919) % mails) * 600000000LL;
    std::string body;
    for (int line = 0; body.size() < 1800; ++line)
        body += "Mail " + n + ", line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog.\r\n";
    PM::MessageData m;
    for (PM::PropValue v : {PM::Text(PM::PR_MESSAGE_CLASS_W, i % 10 ? "IPM.Note" : "IPM.StickyNote"),
                            PM::Text(PM::PR_SUBJECT_W, "Mail " + n), PM::Int(PM::PR_CLIENT_SUBMIT_TIME, time),
                            PM::Int(PM::PR_MESSAGE_DELIVERY_TIME, time), PM::Int(PM::PR_MESSAGE_FLAGS, i % 3 ? 1 : 0),
                            PM::Text(PM::PR_BODY_W, body), PM::Binary(PM::PR_SEARCH_KEY, "search-" + n),
                            PM::Text(PM::PR_SENDER_NAME_W, sender), PM::Text(PM::PR_SENDER_ADDRTYPE_W, "SMTP"),
                            PM::Text(PM::PR_SENDER_EMAIL_ADDRESS_W, sender + "@example.org")})
        SetProp(m.props, std::move(v));
    PM::PropMap to;
    for (PM::PropValue v :
         {PM::Text(PM::PR_DISPLAY_NAME_W, "Reader"), PM::Text(PM::PR_EMAIL_ADDRESS_W, "reader@example.com"),
          PM::Int(PM::PR_RECIPIENT_TYPE, PM::MAPI_TO)})
        SetProp(to, std::move(v));
    m.recipients.push_back(std::move(to));
    return m;
}

// One folder "Bulk" of `mails` mails.
std::shared_ptr<PM::MemoryStore> BuildStore(int mails, PM::Nid& folder) {
    auto store = std::make_shared<PM::MemoryStore>("Benchmark");
    store->AddStandardFolders();
    folder = store->AddFolder(store->IpmSubtree(), "Bulk");
    for (int i = 0; i < mails; ++i) store->AddMessage(folder, Mail(i, mails));
    return store;
}

// The message classes the walk keeps when every kind of item is imported.
PM::Restriction WalkRestriction() {
    using PM::Restriction;
    auto cls = [](const char* c, uint32_t fuzzy) {
        return Restriction::Content(fuzzy, PM::PR_MESSAGE_CLASS_W, PM::Text(PM::PR_MESSAGE_CLASS_W, c));
    };
    const uint32_t sub = PM::FL_SUBSTRING | PM::FL_IGNORECASE, full = PM::FL_FULLSTRING | PM::FL_IGNORECASE;
    return Restriction::Or({cls("ipm.note", sub), cls("ipm", full), cls("ipm.post", full), cls("ipm.contact", sub),
                            cls("ipm.distlist", sub), cls("ipm.task", sub), cls("ipm.appointment", sub),
                            cls("ipm.schedule", sub)});
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best CPU time of `repeats` runs; `rows` is what the last run counted.
double Best(int repeats, const std::function<size_t()>& run, size_t& rows) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double start = CpuSeconds();
        rows = run();
        best = std::min(best, CpuSeconds() - start);
    }
    return best;
}

size_t ReadTable(PM::MsgStore& store, const PM::EntryId& folderId) {
    uint32_t type = 0;
    std::shared_ptr<PM::Unknown> unknown;
    if (store.OpenEntry(folderId, PM::MAPI_BEST_ACCESS, type, unknown) != PM::S_OK) return 0;
    auto folder = std::dynamic_pointer_cast<PM::Folder>(unknown);
    std::shared_ptr<PM::Table> table;
    if (!folder || folder->GetContentsTable(PM::MAPI_UNICODE, table) != PM::S_OK) return 0;
    const PM::Restriction restriction = WalkRestriction();
    table->SetColumns({PM::PR_ENTRYID, PM::PR_CLIENT_SUBMIT_TIME, PM::PR_SEARCH_KEY}, 0);
    table->Restrict(&restriction, 0);
    table->SortTable({{PM::PR_MESSAGE_DELIVERY_TIME, PM::TABLE_SORT_ASCEND}}, 0);
    uint32_t count = 0;
    table->GetRowCount(0, count);
    size_t rows = 0;
    for (;;) {
        PM::RowSet batch;
        if (table->QueryRows(50, 0, batch) != PM::S_OK || batch.empty()) break;
        rows += batch.size();
    }
    return rows == count ? rows : 0;
}

// The PST reader alone: each message node of the folder, `decode` on its
// properties.
size_t ReadNodes(const P::Store& store, P::Nid folderNid, const std::function<bool(const P::Message&)>& decode) {
    auto folder = store.OpenFolder(folderNid);
    if (!folder) return 0;
    auto ids = folder->MessageIds();
    if (!ids) return 0;
    size_t read = 0;
    for (P::Nid nid : *ids) {
        auto m = store.OpenMessage(nid);
        if (m && decode(*m)) ++read;
    }
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    const int mails = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char dirTemplate[] = "/tmp/bench-contents-table-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string path = dir + "/bench.pst";
    PM::Nid folderNid = 0;
    std::string error;
    if (!Talvex::PstGen::WritePst(*BuildStore(mails, folderNid), path, Talvex::PstGen::WriteOptions{}, error)) {
        std::fprintf(stderr, "cannot write the PST: %s\n", error.c_str());
        return 1;
    }

    std::shared_ptr<PM::MsgStore> store;
    if (PM::OpenPstStore(path, store) != PM::S_OK) return 1;
    PM::PropValue recordKey;
    PM::GetOneProp(*store, PM::PR_RECORD_KEY, recordKey);
    auto reader = P::Store::Open(path);
    if (!reader) return 1;

    size_t tableRows = 0, columnRows = 0, allRows = 0;
    const double table = Best(
        repeats, [&] { return ReadTable(*store, reader->EntryIdOf(folderNid)); }, tableRows);
    if (argc > 3 && std::string(argv[3]) == "table") {
        std::printf("contents table: %.1f ms, %zu rows\n", table * 1e3, tableRows);
        std::filesystem::remove_all(dir);
        return 0;
    }
    const double columns = Best(
        repeats,
        [&] {
            return ReadNodes(*reader, folderNid, [&](const P::Message& m) {
                std::string entryId = reader->EntryIdOf(m.nid());
                auto submit = m.Properties().Get(PM::PROP_ID(PM::PR_CLIENT_SUBMIT_TIME));
                auto key = m.Properties().Get(PM::PROP_ID(PM::PR_SEARCH_KEY));
                return !entryId.empty() && submit && key;
            });
        },
        columnRows);
    const double every = Best(
        repeats,
        [&] {
            return ReadNodes(*reader, folderNid, [](const P::Message& m) { return !m.Properties().All().empty(); });
        },
        allRows);

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("folder of %d mails, %zu rows after the restriction; best CPU of %d runs\n", mails, tableRows, repeats);
    std::printf("  contents table (walk columns, restriction, sort, batches of 50)  %8.1f ms  %6.2f us/row\n",
                table * 1e3, table * 1e6 / std::max<size_t>(1, mails));
    std::printf("  peer: PST reader, three columns per message node               %8.1f ms  (%zu nodes)\n",
                columns * 1e3, columnRows);
    std::printf("  peer: PST reader, every property per message node              %8.1f ms  (%zu nodes)\n", every * 1e3,
                allRows);
    std::printf("  ratio table / three columns: %.2f\n", table / columns);
    std::printf("  ratio table / every property: %.2f\n", table / every);
    std::printf("  peak resident memory: %ld MB\n", self.ru_maxrss / 1024);
    std::filesystem::remove_all(dir);
    return tableRows > 0 && columnRows == static_cast<size_t>(mails) ? 0 : 1;
}
