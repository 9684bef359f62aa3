// The writer's files read back by our reader and by two independent readers
// (libpff's pffexport, libpst's readpst).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/pst/pst.h"
#include "tests/pstgen/sample_store.h"
#include "tests/pstgen/test_util.h"
#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using namespace Testing;
using Testing::PatternBytes;
using Testing::SampleStore;

// A failed write is recorded without stopping the test, and the path is returned either way, so
// the following Open reports the failure.
std::string Write(const Platform::Mapi::MemoryStore& store, const fs::path& file, WriteOptions options) {
    std::string error;
    EXPECT_TRUE(WritePst(store, file.string(), options, error)) << error;
    return file.string();
}

// The search restarts one byte after each hit, so overlapping occurrences count. For example, "aa"
// occurs three times in "aaaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

class WriterTest : public ::testing::TestWithParam<WriteOptions> {};

TEST_P(WriterTest, OurReaderFindsFoldersMessagesRecipientsAndAttachments) {
    TempDir dir;
    auto path = Write(SampleStore(400), dir.path / "s.pst", GetParam());
    auto store = Pst::Store::Open(path);
    ASSERT_TRUE(store.ok()) << store.error().ToString();
    // Both enums are cast to int, because the reader's crypt type and the writer's option type are
    // compared across types.
    EXPECT_EQ(static_cast<int>(store->Info().crypt), static_cast<int>(GetParam().crypt));
    EXPECT_EQ(store->Info().format == Pst::FileFormat::Ansi, GetParam().ansi);
    EXPECT_EQ(store->Info().format == Pst::FileFormat::Unicode4K, GetParam().fourK);
    auto top = store->IpmSubtree();
    ASSERT_TRUE(top.ok()) << top.error().ToString();
    // Maps each top-level folder's display name to its nid, for lookups by name below.
    std::map<std::string, Pst::Nid> folders;
    auto subfolders = top->SubfolderIds();
    ASSERT_TRUE(subfolders.ok());
    for (Pst::Nid nid : *subfolders) {
        auto f = store->OpenFolder(nid);
        ASSERT_TRUE(f.ok());
        folders[f->DisplayName()] = nid;
    }
    for (const char* name : {"Inbox", "Deleted Items", "Calendar", "Projekte Ä", "Sync Issues", "Junk E-mail"})
        EXPECT_TRUE(folders.count(name)) << name;

    auto projects = store->OpenFolder(folders["Projekte Ä"]);
    auto bulk = projects->MessageIds();
    ASSERT_TRUE(bulk.ok());
    ASSERT_EQ(bulk->size(), 400u);
    // This folder property must read 400, the number of bulk messages written.
    EXPECT_EQ(projects->Properties().Integer(0x3602), 400);
    auto last = store->OpenMessage(bulk->back());
    ASSERT_TRUE(last.ok());
    // The last id must be the last bulk message, so folder order follows insertion order.
    EXPECT_EQ(last->Properties().String(0x0037), "Bulk 399");

    auto inbox = store->OpenFolder(folders["Inbox"]);
    auto idsResult = inbox->MessageIds();
    ASSERT_TRUE(idsResult.ok());
    auto ids = *idsResult;
    ASSERT_EQ(ids.size(), 2u);
    auto mail = store->OpenMessage(ids[0]);
    ASSERT_TRUE(mail.ok());
    EXPECT_EQ(mail->Properties().String(0x0037), "Grüße with attachments");
    EXPECT_EQ(mail->Properties().String(0x1000), "Hello world, ünïcödé body");
    auto rcpt = mail->RecipientTable();
    ASSERT_TRUE(rcpt.ok() && rcpt->has_value());
    ASSERT_EQ((*rcpt)->RowCount(), 2u);
    // The ANSI file stores this text column under an 8-bit string tag, so the tag depends on the
    // variant.
    auto name = (**rcpt).Cell(0, GetParam().ansi ? 0x3001001E : 0x3001001F);
    ASSERT_TRUE(name.ok() && name->has_value());
    EXPECT_EQ((*name)->str, "Anna Ärger");

    auto atts = mail->AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    ASSERT_EQ((*atts)->RowCount(), 2u);
    // Row 0 is the 20000-byte file and row 1 the embedded message, in the order SampleStore added
    // them.
    auto file = mail->OpenAttachment(*(**atts).RowId(0));
    ASSERT_TRUE(file.ok()) << file.error().ToString();
    auto data = file->OpenData();
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(ReadAll(*data), PatternBytes(20000, 1));
    auto emb = mail->OpenAttachment(*(**atts).RowId(1));
    ASSERT_TRUE(emb.ok());
    auto inner = emb->OpenEmbeddedMessage();
    ASSERT_TRUE(inner.ok()) << inner.error().ToString();
    EXPECT_EQ(inner->Properties().String(0x0037), "Inner message");
    auto innerAtts = inner->AttachmentTable();
    ASSERT_TRUE(innerAtts.ok() && innerAtts->has_value());
    auto innerFile = inner->OpenAttachment(*(**innerAtts).RowId(0));
    ASSERT_TRUE(innerFile.ok());
    EXPECT_EQ(ReadAll(*innerFile->OpenData()), PatternBytes(3000, 7));

    // The named property is found by property set, string kind and name, and must map back to the
    // id the mail uses.
    auto keywords = store->Names().IdOf(Pst::PropertyName{Pst::kPsPublicStrings, true, 0, "Keywords"});
    ASSERT_TRUE(keywords.has_value());
    auto kw = mail->Properties().Get(*keywords);
    ASSERT_TRUE(kw.ok());
    EXPECT_EQ(kw->mvStr, (std::vector<std::string>{"Rot", "Grün"}));

    auto longMail = store->OpenMessage(ids[1]);
    auto body = longMail->Properties().String(0x1000);
    ASSERT_TRUE(body.has_value());
    // The body is longer than 100000 bytes because the building loop stops only once that size is
    // reached.
    EXPECT_GT(body->size(), 100000u);
    EXPECT_EQ(body->substr(0, 23), "Line 0 of a long body.\n");
}

TEST_P(WriterTest, PffexportFindsFoldersSubjectsBodiesRecipientsAndAttachmentBytes) {
    TempDir dir;
    auto path = Write(SampleStore(400), dir.path / "s.pst", GetParam());
    // pffinfo must first accept the file at all before the export is tried.
    ASSERT_EQ(Shell("pffinfo " + path), 0);
    ASSERT_EQ(Shell("pffexport -m all -t " + (dir.path / "out").string() + " " + path), 0);
    fs::path top = dir.path / "out.export" / "Top of Personal Folders";
    for (const char* name : {"Inbox", "Deleted Items", "Calendar", "Sync Issues/Conflicts", "Junk E-mail"})
        EXPECT_TRUE(fs::is_directory(top / name)) << name;
    int bulk = 0;
    // Each entry in the bulk folder is one item directory. Its header file must hold the subject
    // after pffexport's tab-separated label.
    for (const auto& e : fs::directory_iterator(top / "Projekte Ä")) {
        std::string headers = ReadFile(e.path() / "OutlookHeaders.txt");
        EXPECT_NE(headers.find("Subject:\t\t\t\tBulk "), std::string::npos) << e.path();
        ++bulk;
    }
    EXPECT_EQ(bulk, 400);
    fs::path mail = top / "Inbox" / "Message00001";
    EXPECT_NE(ReadFile(mail / "OutlookHeaders.txt").find("Grüße with attachments"), std::string::npos);
    const std::string body = "Hello world, ünïcödé body";
    EXPECT_EQ(ReadFile(mail / "Message.txt").substr(0, body.size()), body);
    std::string recipients = ReadFile(mail / "Recipients.txt");
    EXPECT_NE(recipients.find("Anna Ärger"), std::string::npos);
    EXPECT_NE(recipients.find("bob@example.org"), std::string::npos);
    EXPECT_EQ(ReadFile(mail / "Attachments" / "1_data.bin"), PatternBytes(20000, 1));
    // The embedded message is the second attachment, so it lives in Attachment00002, holding a
    // single Message00001.
    fs::path inner = mail / "Attachments" / "Attachment00002" / "Message00001";
    EXPECT_NE(ReadFile(inner / "OutlookHeaders.txt").find("Inner message"), std::string::npos);
    EXPECT_EQ(ReadFile(inner / "Attachments" / "1_inner.bin"), PatternBytes(3000, 7));
    std::string longBody = ReadFile(top / "Inbox" / "Message00002" / "Message.txt");
    EXPECT_GT(longBody.size(), 100000u);
}

TEST_P(WriterTest, ReadpstFindsEveryMessage) {
    TempDir dir;
    auto path = Write(SampleStore(400), dir.path / "s.pst", GetParam());
    fs::create_directory(dir.path / "rp");
    ASSERT_EQ(Shell("readpst -o " + (dir.path / "rp").string() + " -D -j0 -q " + path), 0);
    std::string bulk = ReadFile(dir.path / "rp" / "Projekte Ä.mbox");
    // The leading newline restricts the count to header lines, not occurrences inside bodies.
    EXPECT_EQ(Count(bulk, "\nSubject: Bulk "), 400);
    EXPECT_NE(bulk.find("Body of bulk message 399"), std::string::npos);
    std::string inbox = ReadFile(dir.path / "rp" / "Inbox.mbox");
    EXPECT_EQ(Count(inbox, "\nSubject: "), 3);  // two mails and the embedded one
    EXPECT_NE(inbox.find("Line 1999 of a long body."), std::string::npos);
}

// 512-byte and 4096-byte pages.
class WriterLargeValueTest : public ::testing::TestWithParam<bool> {};

// 9 MB need more data blocks than one XBLOCK indexes: a two-level tree.
TEST_P(WriterLargeValueTest, AttachmentLargerThanOneXBlockReadBackByBothReaders) {
    // Builds a one-message store whose single attachment holds 9 MB plus 13 bytes of pattern data,
    // then reads it back.
    TempDir dir;
    Platform::Mapi::MemoryStore store("Large");
    Platform::Mapi::MessageData m;
    SetProp(m.props, Platform::Mapi::Text(Platform::Mapi::PR_SUBJECT_W, "Big"));
    Platform::Mapi::AttachmentData a;
    SetProp(a.props, Platform::Mapi::Int(Platform::Mapi::PR_ATTACH_METHOD, 1));
    SetProp(a.props, Platform::Mapi::Text(Platform::Mapi::PR_ATTACH_LONG_FILENAME_W, "big.bin"));
    const std::string bytes = PatternBytes(9 * 1024 * 1024 + 13, 3);
    SetProp(a.props, Platform::Mapi::Binary(Platform::Mapi::PR_ATTACH_DATA_BIN, bytes));
    m.attachments.push_back(a);
    store.AddMessage(store.AddStandardFolders(), m);
    // Permute encryption, no ANSI, and the test parameter choosing 4K pages.
    auto path = Write(store, dir.path / "big.pst", WriteOptions{Crypt::Permute, false, GetParam()});

    auto pst = Pst::Store::Open(path);
    ASSERT_TRUE(pst.ok());
    // The store has exactly one message, so begin() is it, and its nid must open the same message
    // in the written file.
    auto message = pst->OpenMessage(store.Messages().begin()->first);
    ASSERT_TRUE(message.ok());
    auto atts = message->AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    EXPECT_TRUE(ReadAll(*message->OpenAttachment(*(**atts).RowId(0))->OpenData()) == bytes);

    ASSERT_EQ(Shell("pffexport -m all -t " + (dir.path / "out").string() + " " + path), 0);
    EXPECT_TRUE(ReadFile(dir.path / "out.export" / "Top of Personal Folders" / "Inbox" / "Message00001" /
                         "Attachments" / "1_big.bin") == bytes);
}

// 1500 values of 60 bytes: more than a heap of eight pages holds (values then
// move to subnodes) and a property B-tree with an index level.
TEST_P(WriterLargeValueTest, PropertyContextSpanningManyHeapPagesReadBackByBothReaders) {
    // Registers 1500 distinct named properties, each holding one Unicode text value, on a single
    // message.
    TempDir dir;
    Platform::Mapi::MemoryStore store("Wide");
    std::map<uint32_t, std::string> expected;
    Platform::Mapi::MessageData m;
    SetProp(m.props, Platform::Mapi::Text(Platform::Mapi::PR_SUBJECT_W, "Many properties"));
    for (int i = 0; i < 1500; ++i) {
        uint32_t id = store.AddNamedProperty(
            {Platform::Mapi::PS_PUBLIC_STRINGS, Platform::Mapi::MNID_STRING, 0, "prop" + std::to_string(i)});
        // Each value is 27 to 30 characters; for example, i = 1499 gives "value 1499" followed by
        // 20 x's.
        std::string value = "value " + std::to_string(i) + std::string(20, 'x');
        SetProp(m.props, Platform::Mapi::Text(Platform::Mapi::PROP_TAG(Platform::Mapi::PT_UNICODE, id), value));
        expected[id] = value;
    }
    Platform::Mapi::Nid nid = store.AddMessage(store.AddStandardFolders(), m);
    auto path = Write(store, dir.path / "wide.pst", WriteOptions{Crypt::Permute, false, GetParam()});

    auto pst = Pst::Store::Open(path);
    ASSERT_TRUE(pst.ok());
    auto message = pst->OpenMessage(nid);
    ASSERT_TRUE(message.ok());
    for (const auto& [id, value] : expected) {
        ASSERT_EQ(message->Properties().String(static_cast<uint16_t>(id)), value) << id;
        // Expects the i-th registered name to get id 0x8000 + i, so subtracting gives back the
        // number in the name.
        EXPECT_EQ(pst->Names().NameOf(static_cast<uint16_t>(id))->name, "prop" + std::to_string(id - 0x8000));
    }
    ASSERT_EQ(Shell("pffexport -m all -t " + (dir.path / "out").string() + " " + path), 0);
    EXPECT_NE(
        ReadFile(dir.path / "out.export" / "Top of Personal Folders" / "Inbox" / "Message00001" / "OutlookHeaders.txt")
            .find("Many properties"),
        std::string::npos);
}

// For example, {Crypt::Cyclic, false, true} is named "cyclic_ost4k". The crypt enum's integer
// value indexes the array, so the array must follow the enum's order, and ansi wins over fourK.
std::string VariantName(const ::testing::TestParamInfo<WriteOptions>& i) {
    const char* crypt[] = {"none", "compressible", "cyclic"};
    return std::string(crypt[static_cast<int>(i.param.crypt)]) + (i.param.ansi    ? "_ansi"
                                                                  : i.param.fourK ? "_ost4k"
                                                                                  : "_unicode");
}

INSTANTIATE_TEST_SUITE_P(PageSizes, WriterLargeValueTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "ost4k" : "pst512"; });

// Seven variants: no encryption on Unicode only, and Permute and Cyclic each as 512-byte Unicode,
// as ANSI and as 4K.
INSTANTIATE_TEST_SUITE_P(Variants, WriterTest,
                         ::testing::Values(WriteOptions{Crypt::None, false}, WriteOptions{Crypt::Permute, false},
                                           WriteOptions{Crypt::Cyclic, false}, WriteOptions{Crypt::Permute, true},
                                           WriteOptions{Crypt::Cyclic, true}, WriteOptions{Crypt::Permute, false, true},
                                           WriteOptions{Crypt::Cyclic, false, true}),
                         VariantName);

}  // namespace
}  // namespace Talvex::PstGen
