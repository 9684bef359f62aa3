// Fixture descriptions: read back by our reader, pffexport and readpst;
// malformed descriptions refused with the JSON path of the first error and
// failed writes leaving no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/pst/pst.h"
#include "tests/pstgen/test_util.h"
#include "tools/pstgen/describe.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

// Drives the pstgen tool and the in-process Describe call with JSON descriptions and checks the
// results from several sides. The first test writes the mail_basic fixture through the binary and
// walks the resulting store with the project's PST reader. The second hands the same output to the
// external pffexport and readpst tools and searches their exported files. Each test owns a
// TempDir, so outputs never collide. Every run of the tool goes through Shell, whose zero return
// marks success. Malformed input goes straight to Describe, which must throw DescribeError with a
// JSON-pointer-style path; the last tests cover attachment file lookup and failed writes.
const std::string kPstgen = TALVEX_BINARY_DIR "/bin/pstgen";
const std::string kFixture = TALVEX_SOURCE_DIR "/tests/fixtures/mail_basic.json";

// Maps each subfolder's display name to its node ID so tests can reach folders by name; a later
// folder with the same name replaces an earlier one. If the subfolder list can't be read, a
// non-fatal failure is recorded and an empty map is returned.
std::map<std::string, Pst::Nid> Children(const Pst::Store& store, const Pst::Folder& folder) {
    std::map<std::string, Pst::Nid> out;
    auto ids = folder.SubfolderIds();
    EXPECT_TRUE(ids.ok());
    if (!ids.ok()) return out;
    for (Pst::Nid nid : *ids) out[store.OpenFolder(nid)->DisplayName()] = nid;
    return out;
}

TEST(DescribeTest, FixtureReadBackByOurReader) {
    TempDir dir;
    std::string pst = (dir.path / "f.pst").string();
    // The tool must exit with status 0; ASSERT stops the test here otherwise, since every later
    // step reads this file.
    ASSERT_EQ(Shell(kPstgen + " --describe " + kFixture + " -o " + pst), 0);
    auto store = Pst::Store::Open(pst);
    ASSERT_TRUE(store.ok()) << store.error().ToString();
    EXPECT_EQ(static_cast<int>(store->Info().crypt), 1);
    EXPECT_EQ(store->Properties().String(0x3001), "Mail fixture");
    auto top = Children(*store, *store->IpmSubtree());
    auto archive = Children(*store, *store->OpenFolder(top["Projekte"]));
    // Archiv 2025 is looked up under Projekte, not at the top level, so the nesting given in the
    // description must survive the write.
    ASSERT_TRUE(archive.count("Archiv 2025"));
    EXPECT_EQ(store->OpenFolder(archive["Archiv 2025"])->Properties().Integer(0x3602), 1);

    auto inbox = store->OpenFolder(top["Inbox"]);
    auto ids = inbox->MessageIds();
    ASSERT_TRUE(ids.ok());
    // The checks below rely on the plain mail being at index 0 and the HTML mail at index 1.
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ(inbox->Properties().Integer(0x3603), 1);  // one unread
    auto plain = store->OpenMessage((*ids)[0]);
    EXPECT_EQ(plain->Properties().String(0x0037), "Plain mail äöü");
    EXPECT_EQ(plain->Properties().String(0x1000), "Plain body text\nsecond line");
    EXPECT_EQ(plain->Properties().String(0x0C1A), "Ada Sender");
    // Times are stored as FILETIME: Unix seconds plus the 11644473600-second epoch offset, times
    // 10,000,000 ticks of 100 ns per second.
    EXPECT_EQ(plain->Properties().Integer(0x0039), (1772359200LL + 11644473600LL) * 10000000LL);
    auto rcpt = plain->RecipientTable();
    ASSERT_TRUE(rcpt.ok() && rcpt->has_value());
    ASSERT_EQ((*rcpt)->RowCount(), 2u);
    // Table cells are addressed by full 32-bit tags, with the property ID in the high 16 bits and
    // the type in the low 16, unlike Properties(), which takes the bare ID.
    EXPECT_EQ((*(**rcpt).Cell(0, 0x3001001F))->str, "Bea Empfänger");
    EXPECT_EQ((*(**rcpt).Cell(1, 0x0C150003))->i, 2);

    auto atts = plain->AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    // Three attachments in row order: a text file, a binary blob and an embedded message.
    ASSERT_EQ((*atts)->RowCount(), 3u);
    EXPECT_EQ(ReadAll(*plain->OpenAttachment(*(**atts).RowId(0))->OpenData()), "attached text");
    // The length 4 is given so the leading NUL byte stays part of the expected string; a plain
    // literal would end there.
    EXPECT_EQ(ReadAll(*plain->OpenAttachment(*(**atts).RowId(1))->OpenData()), std::string("\x00\xff\x10\xab", 4));
    // The third row holds an embedded message rather than data, so it is opened as a message and
    // its own attachment table is checked one level down.
    auto inner = plain->OpenAttachment(*(**atts).RowId(2))->OpenEmbeddedMessage();
    ASSERT_TRUE(inner.ok()) << inner.error().ToString();
    EXPECT_EQ(inner->Properties().String(0x0037), "Forwarded inner");
    auto innerAtts = inner->AttachmentTable();
    ASSERT_TRUE(innerAtts.ok() && innerAtts->has_value());
    EXPECT_EQ(ReadAll(*inner->OpenAttachment(*(**innerAtts).RowId(0))->OpenData()), "deep data");

    auto html = store->OpenMessage((*ids)[1]);
    EXPECT_EQ(html->Properties().Binary(0x1013), "<html><body><p>Hello <b>HTML</b></p></body></html>");
    EXPECT_EQ(html->Properties().Integer(0x0017), 2);
    // Named properties are looked up through the store's name map, here by string name in the
    // public-strings set and below by numeric ID 33025 in the set held in common; each lookup
    // yields the local ID used with Get or Integer.
    auto kw = store->Names().IdOf(Pst::PropertyName{Pst::kPsPublicStrings, true, 0, "Keywords"});
    ASSERT_TRUE(kw.has_value());
    // Keywords is multi-valued, so the values come back as a string vector in the order given.
    EXPECT_EQ(html->Properties().Get(*kw)->mvStr, (std::vector<std::string>{"Rot", "Blau"}));
    Pst::Guid common{};
    const uint8_t bytes[16] = {0x03, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::copy(bytes, bytes + 16, common.begin());
    auto lid = store->Names().IdOf(Pst::PropertyName{common, false, 33025, ""});
    ASSERT_TRUE(lid.has_value());
    EXPECT_EQ(html->Properties().Integer(*lid), 2);
}

TEST(DescribeTest, FixtureReadBackByPffexportAndReadpst) {
    TempDir dir;
    std::string pst = (dir.path / "f.pst").string();
    ASSERT_EQ(Shell(kPstgen + " --describe " + kFixture + " -o " + pst), 0);
    // pffexport appends .export to the -t target, so the exported tree appears under out.export;
    // -f all makes it write the HTML body that the Message.html check below needs.
    ASSERT_EQ(Shell("pffexport -f all -m all -t " + (dir.path / "out").string() + " " + pst), 0);
    fs::path top = dir.path / "out.export" / "Top of Personal Folders";
    fs::path mail = top / "Inbox" / "Message00001";
    EXPECT_NE(ReadFile(mail / "OutlookHeaders.txt").find("Plain mail äöü"), std::string::npos);
    // Only the first 15 characters, the length of "Plain body text", are compared, so the rest of
    // the exported text is free.
    EXPECT_EQ(ReadFile(mail / "Message.txt").substr(0, 15), "Plain body text");
    // Exported attachments are named by their 1-based position followed by the file name.
    EXPECT_EQ(ReadFile(mail / "Attachments" / "1_note.txt"), "attached text");
    EXPECT_EQ(ReadFile(mail / "Attachments" / "2_blob.bin"), std::string("\x00\xff\x10\xab", 4));
    EXPECT_NE(ReadFile(top / "Inbox" / "Message00002" / "Message.html").find("Hello <b>HTML</b>"), std::string::npos);
    EXPECT_TRUE(fs::exists(top / "Projekte" / "Archiv 2025" / "Message00001" / "Message.txt"));

    fs::create_directory(dir.path / "rp");
    ASSERT_EQ(Shell("readpst -o " + (dir.path / "rp").string() + " -D -j0 -q " + pst), 0);
    std::string inbox = ReadFile(dir.path / "rp" / "Inbox.mbox");
    EXPECT_NE(inbox.find("Plain body text"), std::string::npos);
    EXPECT_NE(inbox.find("Subject: HTML mail"), std::string::npos);
    // The forwarded inner message turns up in the Inbox mbox, so readpst writes the embedded
    // message into its parent folder's output.
    EXPECT_NE(inbox.find("Subject: Forwarded inner"), std::string::npos);
    // The nested folder gets its own mbox, named without its parent's path.
    EXPECT_NE(ReadFile(dir.path / "rp" / "Archiv 2025.mbox").find("Subject: Old news"), std::string::npos);
}

TEST(DescribeTest, MalformedDescriptionsNameTheFirstBadValue) {
    struct Case {
        const char* json;
        const char* path;
    };
    // Each case pairs a malformed description with the path its first error must carry; the empty
    // path names the document root. The cases fix how deep the path must point: a folder with no
    // name is reported at /folders/0 itself, and a null for a well-formed tag is accepted, so the
    // error lands on the malformed 0x1. "xy" repeated 1073741824 times, which would be
    // 2,147,483,648 bytes, is refused at times just as -1 is.
    const Case cases[] = {
        {"[1]", ""},
        {"{\"folders\": [{\"name\": \"A\"}], \"bogus\": 1}", "/bogus"},
        {"{\"store\": {\"encryption\": \"rot13\"}}", "/store/encryption"},
        {"{\"folders\": [{\"class\": \"IPF.Note\"}]}", "/folders/0"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"subject\": 5}]}]}", "/folders/0/items/0/subject"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{}, {\"props\": {\"0x0037001F\": 1}}]}]}",
         "/folders/0/items/1/props/0x0037001F"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"props\": {\"subject\": \"x\"}}]}]}",
         "/folders/0/items/0/props/subject"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"sent\": \"yesterday\"}]}]}", "/folders/0/items/0/sent"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"name\": \"x\"}]}]}]}",
         "/folders/0/items/0/attachments/0"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"hex\": \"0g\"}]}]}]}",
         "/folders/0/items/0/attachments/0/hex"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"file\": \"missing.bin\"}]}]}]}",
         "/folders/0/items/0/attachments/0/file"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"named\": [{\"guid\": \"x\", \"lid\": 1, \"type\": "
         "\"PT_LONG\", \"value\": 1}]}]}]}",
         "/folders/0/items/0/named/0/guid"},
        {"{\"folders\": [{\"name\": \"A\", \"folders\": [{\"name\": \"B\", \"items\": [{\"to\": [{\"name\": "
         "\"x\"}]}]}]}]}",
         "/folders/0/folders/0/items/0/to/0"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"rtf\": {\"from\": \"html\"}}]}]}",
         "/folders/0/items/0/rtf/from"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"contact\": {\"shoeSize\": \"44\"}}]}]}",
         "/folders/0/items/0/contact/shoeSize"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"distlist\": {\"name\": \"T\", \"members\": [{\"name\": "
         "\"x\"}]}}]}]}",
         "/folders/0/items/0/distlist/members/0"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"categories\": [\"a\", 2]}]}]}",
         "/folders/0/items/0/categories/1"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"task\": {\"status\": 9}}]}]}",
         "/folders/0/items/0/task/status"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"body\": {\"repeat\": \"x\", \"times\": -1}}]}]}",
         "/folders/0/items/0/body/times"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"body\": {\"repeat\": \"xy\", \"times\": 1073741824}}]}]}",
         "/folders/0/items/0/body/times"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"text\": \"a\", \"seed\": 1}]}]}]}",
         "/folders/0/items/0/attachments/0/seed"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"size\": 2000000000}]}]}]}",
         "/folders/0/items/0/attachments/0/size"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"ole\": {\"hex\": \"\"}}]}]}]}",
         "/folders/0/items/0/attachments/0/ole"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"sender\": {\"name\": \"x\", \"ex\": \"\"}}]}]}",
         "/folders/0/items/0/sender/ex"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"from\": {\"email\": \"a@b\", \"props\": {}}}]}]}",
         "/folders/0/items/0/from/props"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"importance\": \"urgent\"}]}]}",
         "/folders/0/items/0/importance"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"lastVerb\": 102}]}]}", "/folders/0/items/0/lastVerb"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"draft\": 1}]}]}", "/folders/0/items/0/draft"},
        {"{\"folders\": [{\"name\": \"A\", \"items\": [{\"props\": {\"0x0037001F\": null, \"0x1\": null}}]}]}",
         "/folders/0/items/0/props/0x1"},
    };
    TempDir dir;
    // Describe must throw DescribeError for every case; a normal return is reported as a failure,
    // and any other exception type escapes the loop and fails the test. The second argument is the
    // directory that attachment files are resolved against, here the empty temp directory, so
    // missing.bin is not found.
    for (const auto& c : cases) {
        try {
            Describe(c.json, dir.path.string());
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const DescribeError& e) {
            EXPECT_EQ(e.path, c.path) << c.json << " -> " << e.what();
        }
    }
    // Through the tool: refused, and no output written.
    std::ofstream(dir.path / "bad.json") << cases[4].json;
    std::string out = (dir.path / "bad.pst").string();
    EXPECT_NE(Shell(kPstgen + " --describe " + (dir.path / "bad.json").string() + " -o " + out), 0);
    EXPECT_FALSE(fs::exists(out));
    // The description file must be non-empty, so the refusal comes from its content and not from
    // an unreadable input.
    EXPECT_TRUE(fs::is_empty(dir.path / "bad.json") == false);
}

TEST(DescribeTest, AttachmentFilesAreReadRelativeToTheDescription) {
    TempDir dir;
    // The payload contains a NUL, so its length 10 is given explicitly; binary mode keeps the
    // bytes unchanged.
    std::ofstream(dir.path / "payload.bin", std::ios::binary) << std::string("file\0bytes", 10);
    // The relative name payload.bin is found because the file lies in the directory passed as the
    // second argument.
    auto d =
        Describe("{\"folders\": [{\"name\": \"A\", \"items\": [{\"attachments\": [{\"file\": \"payload.bin\"}]}]}]}",
                 dir.path.string());
    // Takes the entry with the greatest key in the store's message map as the single described
    // message.
    const auto& message = *d.store.Messages().rbegin()->second;
    ASSERT_EQ(message.attachments.size(), 1u);
    // The attachment's data property, keyed by the ID half of the full tag, must hold all ten
    // bytes, NUL included.
    EXPECT_EQ(message.attachments[0].props.at(Platform::Mapi::PROP_ID(Platform::Mapi::PR_ATTACH_DATA_BIN)).s,
              std::string("file\0bytes", 10));
}

TEST(DescribeTest, OutputThatCannotBeWrittenCompletelyIsRemoved) {
    TempDir dir;
    std::string out = (dir.path / "f.pst").string();
    // A file-size limit below the output size makes a write fail midway.
    EXPECT_NE(Shell("ulimit -f 40; " + kPstgen + " --describe " + kFixture + " -o " + out), 0);
    // After the failure neither the target nor a .partial file beside it may remain.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".partial"));
    // Writing into a directory that doesn't exist must fail as well.
    EXPECT_NE(Shell(kPstgen + " --describe " + kFixture + " -o " + (dir.path / "no" / "dir.pst").string()), 0);
    // The temp directory must end up empty: nothing is left from the size-limited run and no
    // directory is created for the missing path.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
}  // namespace Talvex::PstGen
