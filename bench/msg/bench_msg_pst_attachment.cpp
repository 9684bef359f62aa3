// A message with a 30 MB attachment, read from a pstgen PST and written as
// .msg, against reading the same attachment alone: through the PST reader's
// value stream, and through the MAPI store the writer reads from. Time, and
// how far each run's peak memory rises over its own start (each in a fresh
// child process), as a ratio of the attachment size.
//
// Usage: bench_msg_pst_attachment [PST]  (default: the msg_large fixture)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/msg/peak_memory.h"
#include "platform/mapi/pst_store.h"
#include "platform/msg/message_file.h"
#include "platform/pst/pst.h"

namespace M = Talvex::Platform::Mapi;
namespace P = Talvex::Pst;
using Talvex::Platform::Msg::PeakMemory::PeakKb;
using Talvex::Platform::Msg::PeakMemory::ResetPeak;

namespace {

// Piece size for reads and writes. Every timed loop reuses the one chunk buffer of this size.
constexpr size_t kChunk = 1 << 20;

// Crosses the pipe from child to parent as raw bytes, so it holds only plain fields. error is a
// fixed array because a std::string's heap pointer would mean nothing in the parent.
struct Run {
    bool ok = false;
    double seconds = 0;
    long peakRiseKb = 0;
    uint64_t bytes = 0;
    char error[200] = {};
};

// `prepare` opens what the timed `work` needs; only `work` is measured.
Run InChild(const std::function<std::string(std::function<void()>&)>& prepare) {
    // Forks, and the child runs prepare, which fills work and returns an empty string on success.
    // The child then times work alone and sends its Run back. A child that dies before writing
    // leaves a short read, which is reported as "child failed" with ok false.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Run run;
        std::function<void()> work;
        std::string error = prepare(work);
        if (error.empty()) {
            // Resetting the peak to the current resident size first means the rise covers only
            // work, not what prepare opened.
            ResetPeak();
            const long before = PeakKb();
            auto start = std::chrono::steady_clock::now();
            work();
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.peakRiseKb = PeakKb() - before;
            run.ok = true;
        }
        // Copied even when empty. snprintf cuts a longer message to 199 characters and ends it
        // with NUL.
        std::snprintf(run.error, sizeof run.error, "%s", error.c_str());
        // _exit after the write ends the child without running the copied process's exit handlers
        // or static destructors.
        ssize_t ignored = ::write(fds[1], &run, sizeof run);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    Run run;
    if (::read(fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run))
        std::snprintf(run.error, sizeof run.error, "child failed");
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return run;
}

// The first message with two or more attachments, and its largest attachment.
std::string FindInPst(const P::Store& store, P::Nid folderNid, std::optional<P::Attachment>& out) {
    // Searches depth first, taking this folder's messages before its subfolders. Within a message,
    // out takes each attachment whose data is larger than any seen before, so only attachments
    // with at least one byte of data count. The first message that yields one ends the search.
    auto folder = store.OpenFolder(folderNid);
    if (!folder) return folder.error().ToString();
    if (auto ids = folder->MessageIds()) {
        for (P::Nid id : *ids) {
            auto message = store.OpenMessage(id);
            if (!message) continue;
            auto table = message->AttachmentTable();
            // A failed lookup and a message with no attachment table both skip the message.
            if (!table || !table->has_value()) continue;
            uint64_t best = 0;
            for (size_t r = 0; r < (*table)->RowCount(); ++r) {
                auto rowId = (*table)->RowId(r);
                // A failed row id is turned into an error Result, so both failures reach the same
                // continue.
                auto attachment = rowId ? message->OpenAttachment(*rowId) : P::Result<P::Attachment>(rowId.error());
                if (!attachment) continue;
                auto data = attachment->OpenData();
                if (data && data->Size() > best) {
                    best = data->Size();
                    out = *attachment;
                }
            }
            if (out) return "";
        }
    }
    // Also reached when the message list could not be read. Each subfolder search shares out and
    // returns on the first one that fills it.
    if (auto subfolders = folder->SubfolderIds())
        for (P::Nid sub : *subfolders)
            if (FindInPst(store, sub, out).empty() && out) return "";
    return "no message with an attachment";
}

// Opens the PST as a MAPI store, finds the receive folder for IPM.Note, and opens the first row of
// its contents table. It fills store and message and returns an empty string, or text naming the
// step that failed.
std::string OpenMapiMessage(const std::string& pst, std::shared_ptr<M::MsgStore>& store,
                            std::shared_ptr<M::Message>& message) {
    if (M::Failed(M::OpenPstStore(pst, store))) return "cannot open " + pst;
    std::string inboxId, explicitClass;
    uint32_t type = 0;
    std::shared_ptr<M::Unknown> object;
    if (M::Failed(store->GetReceiveFolder("IPM.Note", 0, inboxId, explicitClass)) ||
        M::Failed(store->OpenEntry(inboxId, 0, type, object)))
        return "no Inbox";
    auto inbox = std::dynamic_pointer_cast<M::Folder>(object);
    std::shared_ptr<M::Table> table;
    M::RowSet rows;
    // Only PR_ENTRYID is requested, so rows[0][0] is the first message's entry id. The
    // rows.empty() test runs before that index.
    const std::vector<uint32_t> columns = {M::PR_ENTRYID};
    if (!inbox || M::Failed(inbox->GetContentsTable(0, table)) ||
        M::Failed(M::QueryAllRows(*table, &columns, nullptr, nullptr, rows)) || rows.empty() ||
        M::Failed(store->OpenEntry(rows[0][0].s, 0, type, object)))
        return "no message in the Inbox";
    // A null cast result means the entry opened as something other than a message.
    message = std::dynamic_pointer_cast<M::Message>(object);
    return message ? "" : "not a message";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string pst = argc > 1 ? argv[1] : TALVEX_FIXTURE_DIR "/msg_large.pst";
    const std::string out = (std::filesystem::temp_directory_path() / "bench_msg_pst_attachment.msg").string();
    const std::string plain = (std::filesystem::temp_directory_path() / "bench_msg_pst_attachment.bin").string();
    // Set inside each child by prepare and read there by work. fork gives every child its own
    // copy, so nothing found in one run reaches the parent or the next child.
    std::shared_ptr<M::MsgStore> keepStore;  // members the work lambdas use
    std::shared_ptr<M::Message> keepMessage;
    std::optional<P::Attachment> keepAttachment;
    // Only children read into chunk, so its bytes never change in the parent. The plain write
    // sends the parent's unchanged contents.
    std::string chunk(kChunk, '\0');
    uint64_t attachmentSize = 0;

    const Run pstRead = InChild([&](std::function<void()>& work) -> std::string {
        auto store = P::Store::Open(pst);
        if (!store) return store.error().ToString();
        auto top = store->IpmSubtree();
        if (!top) return top.error().ToString();
        std::string error = FindInPst(*store, top->nid(), keepAttachment);
        if (!error.empty()) return error;
        // Captures by reference to variables that live in main, so they outlive the call. Reads
        // until Read fails or returns 0.
        work = [&] {
            auto data = keepAttachment->OpenData();
            if (!data) return;
            for (;;) {
                auto n = data->Read({reinterpret_cast<uint8_t*>(chunk.data()), chunk.size()});
                if (!n || *n == 0) break;
            }
        };
        return "";
    });
    // Repeats the search in the parent because the pstRead child sends no size back. This must run
    // before plainWrite forks, since that child copies attachmentSize.
    if (auto store = P::Store::Open(pst)) {
        std::optional<P::Attachment> a;
        if (auto top = store->IpmSubtree(); top && FindInPst(*store, top->nid(), a).empty())
            if (auto data = a->OpenData()) attachmentSize = data->Size();
    }
    // Times reading the PR_ATTACH_DATA_BIN stream of every attachment through the MAPI store, not
    // only the largest one.
    const Run storeRead = InChild([&](std::function<void()>& work) -> std::string {
        std::string error = OpenMapiMessage(pst, keepStore, keepMessage);
        if (!error.empty()) return error;
        work = [&] {
            std::shared_ptr<M::Table> table;
            M::RowSet rows;
            const std::vector<uint32_t> columns = {M::PR_ATTACH_NUM};
            keepMessage->GetAttachmentTable(0, table);
            M::QueryAllRows(*table, &columns, nullptr, nullptr, rows);
            for (const auto& row : rows) {
                std::shared_ptr<M::Attach> attach;
                std::shared_ptr<M::Stream> stream;
                // row[0] is PR_ATTACH_NUM, the only column requested. An attachment that cannot be
                // opened or has no data stream is skipped.
                if (M::Failed(keepMessage->OpenAttach(static_cast<uint32_t>(row[0].i), 0, attach)) ||
                    M::Failed(M::OpenPropertyStream(*attach, M::PR_ATTACH_DATA_BIN, stream)))
                    continue;
                uint32_t n = 0;
                // Reads until a call returns no bytes.
                do stream->Read(chunk.data(), kChunk, n);
                while (n > 0);
            }
        };
        return "";
    });
    // Times saving the whole message as .msg. A failure is printed from the child, and the run
    // still counts as ok.
    const Run msgWrite = InChild([&](std::function<void()>& work) -> std::string {
        std::string error = OpenMapiMessage(pst, keepStore, keepMessage);
        if (!error.empty()) return error;
        work = [&] {
            std::string e;
            if (M::Failed(Talvex::Platform::Msg::SaveMessageFile(*keepMessage, out, &e)))
                std::fprintf(stderr, "%s\n", e.c_str());
        };
        return "";
    });
    // There is no prepare step, so the child only writes. It writes attachmentSize bytes in kChunk
    // pieces with a shorter last piece: 30.5 MiB gives 30 full pieces and one of 0.5 MiB.
    const Run plainWrite = InChild([&](std::function<void()>& work) -> std::string {
        work = [&] {
            std::FILE* f = std::fopen(plain.c_str(), "wb");
            if (!f) return;
            for (uint64_t done = 0; done < attachmentSize; done += kChunk)
                std::fwrite(chunk.data(), 1, std::min<uint64_t>(kChunk, attachmentSize - done), f);
            std::fclose(f);
        };
        return "";
    });
    // Output files are removed only after all four runs.
    std::filesystem::remove(out);
    std::filesystem::remove(plain);

    const double sizeKb = attachmentSize / 1024.0;
    std::printf("attachment: %.0f kB from %s\n", sizeKb, pst.c_str());
    std::printf("%-34s %10s %10s %16s %12s\n", "run", "seconds", "vs store", "peak rise kB", "rise/size");
    for (const auto& [name, run] :
         {std::pair{"PST value stream read (pst)", &pstRead}, std::pair{"MAPI store stream read (mapi)", &storeRead},
          std::pair{".msg write from the store (msg)", &msgWrite},
          std::pair{"plain write() of as many bytes", &plainWrite}}) {
        if (!run->ok) {
            std::printf("%-34s failed: %s\n", name, run->error);
            continue;
        }
        // "vs store" divides by the MAPI stream read time and prints 0 when that run failed or
        // took no time. rise/size for a 30,720 kB attachment with a 3,072 kB rise is 0.10.
        std::printf("%-34s %10.3f %10.2f %16ld %12.2f\n", name, run->seconds,
                    storeRead.seconds > 0 ? run->seconds / storeRead.seconds : 0.0, run->peakRiseKb,
                    run->peakRiseKb / sizeKb);
    }
    return 0;
}
