// Dumps of messages whose PST blocks are damaged: the store cannot give the
// message completely, so the write fails, names what failed, and leaves no
// file (and a file already at the path as it was).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/msg/message_file.h"
#include "platform/text/utf16.h"
#include "tests/msg/source_messages.h"

namespace Talvex::Platform::Msg {
namespace {

namespace M = Talvex::Platform::Mapi;
using Readers::TempDir;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::shared_ptr<M::Message> MessageWithSubject(const std::string& pst, const std::string& subject,
                                               std::shared_ptr<M::MsgStore>& store) {
    for (const Sources::SourceMessage& s : Sources::AllMessages(pst, store))
        if (s.subject == subject) return s.message;
    return nullptr;
}

struct DamageCase {
    const char* subject;
    const char* marker;  // text of the value whose block gets damaged
    bool utf16;          // stored as UTF-16LE (message text) or as bytes
};

// The fixture is stored unencrypted, so each value's block is found by its
// text; one flipped byte breaks the block's CRC.
const DamageCase kCases[] = {
    {"Attachment read with its object", "EAGER-ATTACHMENT-DATA ", false},
    {"Attachment read as a stream", "STREAMED-ATTACHMENT-DATA ", false},
    {"Body read with its object", "EAGER-BODY-TEXT ", true},
    {"Body read as a stream", "STREAMED-BODY-TEXT ", true},
    {"Embedded message attachment read as a stream", "EMBEDDED-ATTACHMENT-DATA ", false},
    // The attachment object's own block, where its three names lie side by
    // side: the store knows the attachment only from its table row.
    {"Attachment read with its object", "eager.txt", true},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.marker; }

class DamagedBlock : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBlock, WriteFailsAndLeavesNoFile) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const std::string pst = dir.File("damaged.pst");
    std::string bytes = ReadFile(TALVEX_FIXTURE_DIR "/msg_damaged.pst");
    ASSERT_FALSE(bytes.empty());

    {
        // The undamaged message is written.
        WriteFile(pst, bytes);
        std::shared_ptr<M::MsgStore> store;
        auto message = MessageWithSubject(pst, c.subject, store);
        ASSERT_TRUE(message);
        std::string error;
        EXPECT_EQ(SaveMessageFile(*message, dir.File("intact.msg"), &error), M::S_OK) << error;
        std::filesystem::remove(dir.File("intact.msg"));
    }

    const std::string marker = c.utf16 ? Utf8ToUtf16Le(c.marker) : std::string(c.marker);
    const size_t at = bytes.find(marker + marker);
    ASSERT_NE(at, std::string::npos) << c.marker;
    bytes[at + marker.size()] ^= 0x60;  // two bits: the reader corrects one
    WriteFile(pst, bytes);

    std::shared_ptr<M::MsgStore> store;
    auto message = MessageWithSubject(pst, c.subject, store);
    ASSERT_TRUE(message);
    const std::string path = dir.File("dump.msg");
    const std::string previous = "an earlier dump";
    WriteFile(path, previous);
    std::string error;
    M::HRESULT hr = SaveMessageFile(*message, path, &error);
    EXPECT_EQ(hr, M::MAPI_E_CORRUPT_DATA) << error;
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
    EXPECT_TRUE(ReadFile(path) == previous) << "the earlier file was changed";
    EXPECT_EQ(dir.Listing(), "damaged.pst dump.msg ") << "a partial file was left";
}

INSTANTIATE_TEST_SUITE_P(Values, DamagedBlock, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.marker; *p; ++p)
        if (std::isalpha(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

}  // namespace
}  // namespace Talvex::Platform::Msg
