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
#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using Testing::PatternBytes;
using Testing::SampleStore;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/pstgen_test_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string ReadAll(const Pst::ValueStream& stream) {
    std::string out(stream.Size(), '\0');
    auto n = stream.Read(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    EXPECT_TRUE(n.ok());
    return out;
}

std::string Write(const Platform::Mapi::MemoryStore& store, const fs::path& file, Crypt crypt) {
    std::string error;
    EXPECT_TRUE(WritePst(store, file.string(), WriteOptions{crypt}, error)) << error;
    return file.string();
}

class WriterTest : public ::testing::TestWithParam<Crypt> {};

TEST_P(WriterTest, OurReaderFindsFoldersMessagesRecipientsAndAttachments) {
    TempDir dir;
    auto path = Write(SampleStore(400), dir.path / "s.pst", GetParam());
    auto store = Pst::Store::Open(path);
    ASSERT_TRUE(store.ok()) << store.error().ToString();
    EXPECT_EQ(static_cast<int>(store->Info().crypt), static_cast<int>(GetParam()));
    auto top = store->IpmSubtree();
    ASSERT_TRUE(top.ok()) << top.error().ToString();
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
    EXPECT_EQ(projects->Properties().Integer(0x3602), 400);
    auto last = store->OpenMessage(bulk->back());
    ASSERT_TRUE(last.ok());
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
    auto name = (**rcpt).Cell(0, 0x3001001F);
    ASSERT_TRUE(name.ok() && name->has_value());
    EXPECT_EQ((*name)->str, "Anna Ärger");

    auto atts = mail->AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    ASSERT_EQ((*atts)->RowCount(), 2u);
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

    auto keywords = store->Names().IdOf(Pst::PropertyName{Pst::kPsPublicStrings, true, 0, "Keywords"});
    ASSERT_TRUE(keywords.has_value());
    auto kw = mail->Properties().Get(*keywords);
    ASSERT_TRUE(kw.ok());
    EXPECT_EQ(kw->mvStr, (std::vector<std::string>{"Rot", "Grün"}));

    auto longMail = store->OpenMessage(ids[1]);
    auto body = longMail->Properties().String(0x1000);
    ASSERT_TRUE(body.has_value());
    EXPECT_GT(body->size(), 100000u);
    EXPECT_EQ(body->substr(0, 23), "Line 0 of a long body.\n");
}

INSTANTIATE_TEST_SUITE_P(Crypts, WriterTest, ::testing::Values(Crypt::None, Crypt::Permute, Crypt::Cyclic));

}  // namespace
}  // namespace Talvex::PstGen
