// The 30 MB attachment of a pstgen fixture, streamed from the PST into a
// .msg: both readers get its bytes, the writer's memory does not follow its
// size, and a write stopped by the file size limit leaves no file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "bench/msg/peak_memory.h"
#include "platform/mapi/pst_store.h"
#include "platform/msg/message_file.h"
#include "tests/msg/source_messages.h"

namespace Talvex::Platform::Msg {
namespace {

namespace M = Talvex::Platform::Mapi;
using PeakMemory::InChild;
using PeakMemory::PeakKb;
using PeakMemory::ResetPeak;
using Readers::TempDir;

constexpr uint64_t kLargeSize = 30 * 1024 * 1024;  // as the fixture describes it
const char* const kPst = TALVEX_FIXTURE_DIR "/msg_large.pst";

// The only message of the fixture's Inbox, opened without reading its
// attachments.
std::shared_ptr<M::Message> OpenLargeMessage(std::shared_ptr<M::MsgStore>& store) {
    if (M::Failed(M::OpenPstStore(kPst, store))) return nullptr;
    std::string inboxId, explicitClass;
    if (M::Failed(store->GetReceiveFolder("IPM.Note", 0, inboxId, explicitClass))) return nullptr;
    uint32_t type = 0;
    std::shared_ptr<M::Unknown> object;
    if (M::Failed(store->OpenEntry(inboxId, 0, type, object))) return nullptr;
    auto inbox = std::dynamic_pointer_cast<M::Folder>(object);
    std::shared_ptr<M::Table> table;
    M::RowSet rows;
    const std::vector<uint32_t> columns = {M::PR_ENTRYID};
    if (!inbox || M::Failed(inbox->GetContentsTable(0, table)) ||
        M::Failed(M::QueryAllRows(*table, &columns, nullptr, nullptr, rows)) || rows.size() != 1)
        return nullptr;
    if (M::Failed(store->OpenEntry(rows[0][0].s, 0, type, object))) return nullptr;
    return std::dynamic_pointer_cast<M::Message>(object);
}

TEST(LargeAttachment, ReadsBackWithEveryByte) {
    Sources::ReadBack r = Sources::WriteAndReadBack(kPst);
    ASSERT_EQ(r.written.size(), 1u);
    const Sources::SourceMessage& s = r.messages[r.written[0]];
    ASSERT_EQ(s.attachments.size(), 2u);
    EXPECT_EQ(s.attachments[1].size, kLargeSize);
    // The readers may have failed (their failure is reported above); the
    // converted documents are then missing, and the check ends here.
    ASSERT_EQ(r.mimes.size(), 1u);
    ASSERT_EQ(r.mimes[0]["attachments"].size(), 2u);
    EXPECT_EQ(r.mimes[0]["attachments"][1]["size"], kLargeSize);
}

// Peak memory of writing the .msg against the peak of only reading the
// attachment through the store, each in a fresh child. The writer may add
// buffers of its own, never a copy of the attachment.
TEST(LargeAttachment, WriterMemoryDoesNotFollowTheAttachmentSize) {
    TempDir dir;
    auto measure = [&](bool write) {
        return InChild([&]() -> std::string {
            std::shared_ptr<M::MsgStore> store;
            auto message = OpenLargeMessage(store);
            std::shared_ptr<M::Attach> attach;
            if (!message || M::Failed(message->OpenAttach(1, 0, attach))) return "cannot open the fixture";
            ResetPeak();
            const long before = PeakKb();
            if (write) {
                std::string error;
                if (M::Failed(SaveMessageFile(*message, dir.File("large.msg"), &error))) return error;
            } else {
                std::shared_ptr<M::Stream> stream;
                if (M::Failed(M::OpenPropertyStream(*attach, M::PR_ATTACH_DATA_BIN, stream))) return "no stream";
                std::string chunk(1 << 20, '\0');
                uint32_t n = 0;
                do {
                    if (M::Failed(stream->Read(chunk.data(), static_cast<uint32_t>(chunk.size()), n)))
                        return "read failed";
                } while (n > 0);
            }
            return std::to_string(PeakKb() - before);
        });
    };
    const std::string storeRead = measure(false), msgWrite = measure(true);
    char* end = nullptr;
    const long storeKb = std::strtol(storeRead.c_str(), &end, 10);
    ASSERT_EQ(*end, '\0') << storeRead;
    const long writeKb = std::strtol(msgWrite.c_str(), &end, 10);
    ASSERT_EQ(*end, '\0') << msgWrite;
    const long sizeKb = static_cast<long>(kLargeSize / 1024);
    std::printf(
        "peak memory rise for a %ld kB attachment: store read alone %ld kB (%.2f of the size), .msg write "
        "%ld kB (%.2f of the size, %.2f of the store read)\n",
        sizeKb, storeKb, double(storeKb) / sizeKb, writeKb, double(writeKb) / sizeKb,
        storeKb > 0 ? double(writeKb) / storeKb : 0.0);
    EXPECT_LT(writeKb, storeKb + 16 * 1024);
}

// A file size limit below the attachment's size stops the write as a full
// disk would: the call fails saying so, and nothing is left in the directory.
TEST(LargeAttachment, WriteStoppedByTheFileSizeLimitLeavesNoFile) {
    TempDir dir;
    const std::string answer = InChild([&]() -> std::string {
        std::shared_ptr<M::MsgStore> store;
        auto message = OpenLargeMessage(store);
        if (!message) return "cannot open the fixture";
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4 << 20, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        std::string error;
        M::HRESULT hr = SaveMessageFile(*message, dir.File("large.msg"), &error);
        return std::to_string(static_cast<uint32_t>(hr)) + " " + error;
    });
    EXPECT_EQ(answer.substr(0, answer.find(' ')), std::to_string(static_cast<uint32_t>(M::MAPI_E_CALL_FAILED)))
        << answer;
    EXPECT_NE(answer.find("File too large"), std::string::npos) << answer;
    EXPECT_EQ(dir.Listing(), "");
}

}  // namespace
}  // namespace Talvex::Platform::Msg
