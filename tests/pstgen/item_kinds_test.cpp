// The item-kind helpers of the description format, read back by our reader,
// pffexport (which decompresses RTF itself) and readpst.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mapi/entry_ids.h"
#include "platform/pst/pst.h"
#include "platform/rtf/compressed_rtf.h"
#include "tests/pstgen/test_util.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

const std::string kPstgen = TALVEX_BINARY_DIR "/bin/pstgen";
const std::string kFixture = TALVEX_SOURCE_DIR "/tests/fixtures/item_kinds.json";

// The fixture asks for ANSI; --format overrides it, so both formats are checked.
class ItemKindsTest : public ::testing::TestWithParam<const char*> {
protected:
    // An ASSERT failure here ends the test before its body runs, since both bodies need the
    // generated file.
    void SetUp() override {
        pst_ = (dir_.path / "k.pst").string();
        ASSERT_EQ(Shell(kPstgen + " --describe " + kFixture + " --format " + GetParam() + " -o " + pst_), 0);
    }
    TempDir dir_;
    std::string pst_;
};

TEST_P(ItemKindsTest, OurReaderFindsRtfCategoriesFlagsContactsAndListMembers) {
    auto store = Pst::Store::Open(pst_);
    ASSERT_TRUE(store.ok());
    std::map<std::string, Pst::Nid> folders;
    auto top = store->IpmSubtree();
    auto subfolders = top->SubfolderIds();
    ASSERT_TRUE(subfolders.ok());
    // Top-level folders keyed by display name; if a name repeats, the last folder wins.
    for (Pst::Nid nid : *subfolders) folders[store->OpenFolder(nid)->DisplayName()] = nid;

    auto inboxIds = store->OpenFolder(folders["Inbox"])->MessageIds();
    ASSERT_TRUE(inboxIds.ok());
    ASSERT_EQ(inboxIds->size(), 3u);
    // Expected decompressed RTF for each Inbox message in order: built from text, built from HTML,
    // and an RTF body kept exactly as written.
    const std::string expected[] = {RtfFromText("Grüße aus {Berlin}\nzweite Zeile"),
                                    RtfFromHtml("<html><body><p>Hallo <i>Welt</i></p></body></html>"),
                                    "{\\rtf1\\ansi Only {\\b RTF} body}"};
    for (size_t i = 0; i < 3; ++i) {
        auto m = store->OpenMessage((*inboxIds)[i]);
        auto compressed = m->Properties().Binary(0x1009);
        ASSERT_TRUE(compressed.has_value());
        std::string rtf;
        // Decompression must succeed and give exactly the expected RTF, so the helpers and the
        // writer must agree byte for byte.
        EXPECT_EQ(Platform::Rtf::Decompress(*compressed, rtf), Platform::Rtf::RtfStatus::Ok);
        EXPECT_EQ(rtf, expected[i]);
    }
    auto first = store->OpenMessage((*inboxIds)[0]);
    EXPECT_EQ(first->Properties().Integer(0x1090), 2);
    auto keywords = store->Names().IdOf(Pst::PropertyName{Pst::kPsPublicStrings, true, 0, "Keywords"});
    ASSERT_TRUE(keywords.has_value());
    EXPECT_EQ(first->Properties().Get(*keywords)->mvStr, (std::vector<std::string>{"Rot", "Projekt X"}));

    auto contactIds = store->OpenFolder(folders["Contacts"])->MessageIds();
    ASSERT_TRUE(contactIds.ok());
    // Two items in Contacts: the contact at index 0 and the distribution list at index 1.
    ASSERT_EQ(contactIds->size(), 2u);
    auto contact = store->OpenMessage((*contactIds)[0]);
    EXPECT_EQ(contact->Properties().String(0x001A), "IPM.Contact");
    EXPECT_EQ(contact->Properties().String(0x3A06), "Jörg");
    auto atts = contact->AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    auto photo = contact->OpenAttachment(*(**atts).RowId(0));
    // The photo attachment carries the value 1 in this property, and its bytes must round-trip
    // unchanged.
    EXPECT_EQ(photo->Properties().Integer(0x7FFF), 1);
    EXPECT_EQ(ReadAll(*photo->OpenData()), std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10));

    auto list = store->OpenMessage((*contactIds)[1]);
    EXPECT_EQ(list->Properties().String(0x001A), "IPM.DistList");
    Pst::Guid address{};
    const uint8_t bytes[16] = {0x04, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::copy(bytes, bytes + 16, address.begin());
    // List members are a multi-valued binary named property, found by numeric ID 0x8055 in the
    // address set. Each value is a one-off entry ID that parses back to the given name and
    // address.
    auto membersId = store->Names().IdOf(Pst::PropertyName{address, false, 0x8055, ""});
    ASSERT_TRUE(membersId.has_value());
    auto members = list->Properties().Get(*membersId);
    ASSERT_TRUE(members.ok());
    ASSERT_EQ(members->mvBytes.size(), 2u);
    auto anna = Platform::Mapi::ParseOneOffEntryId(members->mvBytes[0]);
    ASSERT_TRUE(anna.has_value());
    EXPECT_EQ(anna->displayName, "Anna");
    EXPECT_EQ(anna->emailAddress, "anna@example.org");
    EXPECT_EQ(Platform::Mapi::ParseOneOffEntryId(members->mvBytes[1])->emailAddress, "bob@example.org");

    auto taskIds = store->OpenFolder(folders["Tasks"])->MessageIds();
    ASSERT_TRUE(taskIds.ok());
    ASSERT_EQ(taskIds->size(), 1u);
    auto task = store->OpenMessage((*taskIds)[0]);
    EXPECT_EQ(task->Properties().String(0x001A), "IPM.Task");
    Pst::Guid taskSet = address;
    taskSet[0] = 0x03;  // PSETID_Task differs from PSETID_Address in its first byte
    auto status = store->Names().IdOf(Pst::PropertyName{taskSet, false, 0x8101, ""});
    auto percent = store->Names().IdOf(Pst::PropertyName{taskSet, false, 0x8102, ""});
    auto due = store->Names().IdOf(Pst::PropertyName{taskSet, false, 0x8105, ""});
    // All three task properties must be registered in the name map before their values are read.
    ASSERT_TRUE(status && percent && due);
    EXPECT_EQ(task->Properties().Integer(*status), 1);
    EXPECT_DOUBLE_EQ(task->Properties().Get(*percent)->d, 0.5);
    // Same FILETIME conversion: (Unix seconds + 11644473600) times 10,000,000.
    EXPECT_EQ(task->Properties().Integer(*due), (1773075600LL + 11644473600LL) * 10000000LL);
}

TEST_P(ItemKindsTest, PffexportAndReadpstReadTheSameItems) {
    ASSERT_EQ(Shell("pffexport -f all -m all -t " + (dir_.path / "x").string() + " " + pst_), 0);
    fs::path top = dir_.path / "x.export" / "Top of Personal Folders";
    EXPECT_NE(ReadFile(top / "Inbox" / "Message00001" / "Message.rtf").find("Gr\\u252?\\u223?e aus \\{Berlin\\}\\par"),
              std::string::npos);
    // The HTML-derived RTF carries the HTML inside htmltag groups.
    EXPECT_NE(ReadFile(top / "Inbox" / "Message00002" / "Message.rtf").find("{\\*\\htmltag64 <html><body><p>Hallo"),
              std::string::npos);
    EXPECT_NE(ReadFile(top / "Inbox" / "Message00003" / "Message.rtf").find("Only {\\b RTF} body"), std::string::npos);
    std::string contact = ReadFile(top / "Contacts" / "Contact00001" / "Contact.txt");
    EXPECT_NE(contact.find("Jörg"), std::string::npos);
    EXPECT_NE(contact.find("joerg@example.org"), std::string::npos);
    EXPECT_EQ(ReadFile(top / "Contacts" / "Contact00001" / "Attachments" / "1_ContactPicture.jpg"),
              std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10));
    // pffexport numbers items across kinds within a folder, so the list that follows Contact00001
    // is DistributionList00002.
    EXPECT_NE(ReadFile(top / "Contacts" / "DistributionList00002" / "DistributionList.txt").find("Name:\t\t\t\tTeam"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(top / "Tasks" / "Task00001" / "Task.txt"));

    fs::create_directory(dir_.path / "rp");
    ASSERT_EQ(Shell("readpst -o " + (dir_.path / "rp").string() + " -D -j0 -q " + pst_), 0);
    // readpst writes contacts as vCards, with the surname before the given name in the N field.
    EXPECT_NE(ReadFile(dir_.path / "rp" / "Contacts.contacts").find("N:Müller;Jörg"), std::string::npos);
    // The RTF-only message still appears in the Inbox mbox under its subject.
    EXPECT_NE(ReadFile(dir_.path / "rp" / "Inbox.mbox").find("Subject: RTF only"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, ItemKindsTest, ::testing::Values("unicode", "ansi"));

}  // namespace
}  // namespace Talvex::PstGen
