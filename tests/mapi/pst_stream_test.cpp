// Large values of a PST opened as streams: read from the file block by block
// (text decoded on the way), seekable, failing at a damaged block instead of
// ending early; properties that cannot be read are listed and answer their
// error; and reading a 30 MB attachment costs little more memory than the
// PST reader alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/mapi/large_value_reads.h"
#include "bench/msg/peak_memory.h"
#include "platform/mapi/pst_store.h"
#include "platform/text/codepage.h"

namespace Talvex::Platform::Mapi {
namespace {

namespace Reads = LargeValueReads;
namespace Peak = Talvex::Platform::Msg::PeakMemory;

const char* const kStreamPst = TALVEX_FIXTURE_DIR "/mapi_stream.pst";

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// As tests/fixtures/mapi_stream.json describes them.
const std::string kBodyUnit = "STREAM-BODY Grüße 東京 \xF0\x9F\x98\x80 ";
const std::string kAttachmentUnit = "STREAM-ATTACHMENT-0123456789 ";
const std::string kBody = Repeat(kBodyUnit, 9000);
const std::string kAnsiBodyUnit = "ANSI-BODY Grüße, café, €uro ";  // mapi_stream_ansi.json, stored in Windows-1252
const std::string kAnsiBody = Repeat(kAnsiBodyUnit, 12000);
const std::string kAttachment = Repeat(kAttachmentUnit, 12000);

std::string Encoded(const std::string& utf8, uint32_t codePage) {
    std::string out;
    Utf8ToCodePage(utf8, codePage, out);
    return out;
}

std::string Utf16(const std::string& utf8) { return Encoded(utf8, 1200); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of the fixture in which the block holding the occurrence of
// `marker` nearest the middle of its run is damaged (the file is not
// encrypted, so the text is found as it is; two flipped bits break the
// block's CRC, where the reader would correct one).
class DamagedCopy {
public:
    DamagedCopy(const std::string& pst, const std::string& marker) {
        std::string bytes = ReadFile(pst);
        const size_t first = bytes.find(marker), last = bytes.rfind(marker);
        if (first == std::string::npos) return;
        const size_t middle = bytes.find(marker, first + (last - first) / 2);
        bytes[middle + 1] ^= 0x60;
        path_ =
            (std::filesystem::temp_directory_path() / ("mapi_stream_" + std::to_string(::getpid()) + ".pst")).string();
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    }
    ~DamagedCopy() {
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The object (message or its first attachment) holding the value.
std::shared_ptr<MapiProp> Holder(const std::shared_ptr<Message>& message, bool attachment) {
    if (!message || !attachment) return message;
    std::shared_ptr<Attach> attach;
    if (Failed(message->OpenAttach(0, 0, attach))) return nullptr;
    return attach;
}

const char* const kAnsiPst = TALVEX_FIXTURE_DIR "/mapi_stream_ansi.pst";

struct StreamCase {
    const char* name;
    const char* pst;
    bool attachment;
    uint32_t tag;
    const std::string* expected;
    std::string marker;  // stored bytes of the value, where damage is put
};

const StreamCase kStreamCases[] = {
    {"attachment_data", kStreamPst, true, PR_ATTACH_DATA_BIN, &kAttachment, kAttachmentUnit},
    {"unicode_body", kStreamPst, false, PR_BODY_W, &kBody, Utf16(kBodyUnit)},
    {"unicode_body_asked_as_string8", kStreamPst, false, CHANGE_PROP_TYPE(PR_BODY_W, PT_STRING8), &kBody,
     Utf16(kBodyUnit)},
    {"code_page_body", kAnsiPst, false, PR_BODY_W, &kAnsiBody, Encoded(kAnsiBodyUnit, 1252)},
};

class LargeValueStream : public testing::TestWithParam<StreamCase> {};

TEST_P(LargeValueStream, ReadsSeeksAndSizesLikeTheWholeValue) {
    const StreamCase& c = GetParam();
    std::shared_ptr<MsgStore> store;
    auto holder = Holder(Reads::InboxMessage(c.pst, "Streamed body", store), c.attachment);
    ASSERT_TRUE(holder);
    PropValue v;
    ASSERT_EQ(GetOneProp(*holder, c.tag, v), MAPI_E_NOT_ENOUGH_MEMORY) << "not a large value";

    std::shared_ptr<Stream> stream;
    ASSERT_EQ(OpenPropertyStream(*holder, c.tag, stream), S_OK);
    const std::string& expected = *c.expected;
    uint64_t size = 0;
    ASSERT_EQ(stream->Stat(size), S_OK);
    EXPECT_EQ(size, expected.size());

    // Odd-sized reads across the blocks, to the end.
    std::string text, chunk(10007, '\0');
    uint32_t n = 0;
    do {
        ASSERT_EQ(stream->Read(chunk.data(), static_cast<uint32_t>(chunk.size()), n), S_OK);
        text.append(chunk.data(), n);
    } while (n > 0);
    EXPECT_TRUE(text == expected) << "read " << text.size() << " bytes of " << expected.size();

    struct SeekStep {
        int64_t offset;
        int origin;
        uint64_t position;
    };
    const uint64_t total = expected.size();
    const SeekStep steps[] = {
        {int64_t(total / 2) + 3, STREAM_SEEK_SET, total / 2 + 3},  // forwards from the end: back to the middle
        {-50, STREAM_SEEK_END, total - 50},
        {5, STREAM_SEEK_SET, 5},  // backwards
        {70000, STREAM_SEEK_CUR, 5 + 100 + 70000},
    };
    for (const SeekStep& s : steps) {
        uint64_t position = 0;
        ASSERT_EQ(stream->Seek(s.offset, s.origin, position), S_OK);
        ASSERT_EQ(position, s.position);
        std::string piece(100, '\0');
        ASSERT_EQ(stream->Read(piece.data(), 100, n), S_OK);
        piece.resize(n);
        EXPECT_EQ(piece, expected.substr(s.position, 100)) << "at " << s.position;
    }
    uint64_t position = 0;
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, position), MAPI_E_INVALID_PARAMETER);
    ASSERT_EQ(stream->Seek(10, STREAM_SEEK_END, position), S_OK);
    EXPECT_EQ(stream->Read(chunk.data(), 10, n), S_OK);
    EXPECT_EQ(n, 0u) << "past the end";
}

// A damaged block in the middle: the reads before it give their bytes, the
// read that reaches it fails; the data never just ends early.
TEST_P(LargeValueStream, DamagedMiddleBlockFailsTheRead) {
    const StreamCase& c = GetParam();
    DamagedCopy copy(c.pst, c.marker);
    ASSERT_FALSE(copy.path().empty());
    std::shared_ptr<MsgStore> store;
    auto holder = Holder(Reads::InboxMessage(copy.path(), "Streamed body", store), c.attachment);
    ASSERT_TRUE(holder);
    std::shared_ptr<Stream> stream;
    ASSERT_EQ(OpenPropertyStream(*holder, c.tag, stream), S_OK);

    std::string chunk(16384, '\0');
    uint64_t delivered = 0;
    HRESULT hr = S_OK;
    uint32_t n = 0;
    do {
        hr = stream->Read(chunk.data(), static_cast<uint32_t>(chunk.size()), n);
        if (Succeeded(hr)) delivered += n;
    } while (Succeeded(hr) && n > 0);
    EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA);
    EXPECT_GT(delivered, 0u) << "the damage is meant to be in the middle";
    EXPECT_LT(delivered, c.expected->size());

    std::shared_ptr<Stream> fresh;
    ASSERT_EQ(OpenPropertyStream(*holder, c.tag, fresh), S_OK);
    uint64_t size = 0;
    HRESULT statHr = fresh->Stat(size);
    if (c.attachment) EXPECT_EQ(size, c.expected->size()) << "the stored size is known without reading";
    else EXPECT_EQ(statHr, MAPI_E_CORRUPT_DATA) << "text is sized by decoding it";
}

INSTANTIATE_TEST_SUITE_P(Values, LargeValueStream, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

bool Listed(MapiProp& obj, uint32_t tag) {
    std::vector<uint32_t> tags;
    EXPECT_EQ(obj.GetPropList(MAPI_UNICODE, tags), S_OK);
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// A value kept with its object that cannot be read is listed with its type;
// asked for, as a value or as a stream, it answers the damage.
TEST(UnreadableProperty, IsListedAndAnswersItsError) {
    {
        std::shared_ptr<MsgStore> store;
        auto message = Reads::InboxMessage(kStreamPst, "Body kept with its object", store);
        ASSERT_TRUE(message);
        PropValue body;
        ASSERT_EQ(GetOneProp(*message, PR_BODY_W, body), S_OK) << "the intact body is read with its object";
        EXPECT_TRUE(Listed(*message, PR_BODY_W));
    }
    DamagedCopy copy(kStreamPst, Utf16("OBJECT-BODY-TEXT "));
    ASSERT_FALSE(copy.path().empty());
    std::shared_ptr<MsgStore> store;
    auto message = Reads::InboxMessage(copy.path(), "Body kept with its object", store);
    ASSERT_TRUE(message);
    EXPECT_TRUE(Listed(*message, PR_BODY_W));

    std::vector<PropValue> values;
    ASSERT_EQ(message->GetProps({PR_BODY_W, PR_SUBJECT_W}, MAPI_UNICODE, values), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Error(), MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(values[1].s, "Body kept with its object");
    std::shared_ptr<Stream> stream;
    EXPECT_EQ(OpenPropertyStream(*message, PR_BODY_W, stream), MAPI_E_CORRUPT_DATA);
}

long ParseKb(const std::string& answer) {
    char* end = nullptr;
    long kb = std::strtol(answer.c_str(), &end, 10);
    return *end == '\0' && !answer.empty() ? kb : -1;
}

// Peak memory rise of opening and reading the 30 MB attachment of the
// msg_large fixture through the store's stream, against doing so with the
// PST reader alone (whose mapped pages count too); each in a fresh child.
TEST(LargeValueStreamMemory, DoesNotFollowTheAttachmentSize) {
    const std::string pst = TALVEX_FIXTURE_DIR "/msg_large.pst";
    const std::string reader = Reads::InChild([&]() -> std::string {
        auto store = Pst::Store::Open(pst);
        if (!store) return store.error().ToString();
        std::string chunk(Reads::kChunk, '\0');
        Peak::ResetPeak();
        const long before = Peak::PeakKb();
        auto data = Reads::PstAttachmentData(*store, 1);
        if (!data) return "no attachment";
        auto bytes = Reads::Drain(*data, chunk);
        if (!bytes || *bytes != 31457280) return "read failed";
        return std::to_string(Peak::PeakKb() - before);
    });
    const std::string stream = Reads::InChild([&]() -> std::string {
        std::shared_ptr<MsgStore> store;
        auto attach = Reads::StoreAttachment(pst, 1, store);
        if (!attach) return "no attachment";
        std::string chunk(Reads::kChunk, '\0');
        Peak::ResetPeak();
        const long before = Peak::PeakKb();
        std::shared_ptr<Stream> s;
        if (Failed(OpenPropertyStream(*attach, PR_ATTACH_DATA_BIN, s))) return "no stream";
        auto bytes = Reads::Drain(*s, chunk);
        if (!bytes || *bytes != 31457280) return "read failed";
        return std::to_string(Peak::PeakKb() - before);
    });
    const long readerKb = ParseKb(reader), streamKb = ParseKb(stream);
    ASSERT_GE(readerKb, 0) << reader;
    ASSERT_GE(streamKb, 0) << stream;
    std::printf("peak memory rise reading a 30 MB attachment: PST reader %ld kB, store stream %ld kB\n", readerKb,
                streamKb);
    EXPECT_LT(streamKb, readerKb + 16 * 1024);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
