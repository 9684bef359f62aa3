// Mail features of the description format: Exchange and SMTP addresses for
// sender, sent-representing, recipients and list members; removed
// properties; importance, sensitivity, flags and last verb; OLE attachments;
// generated bodies and attachments. Read back by our reader, pffexport and readpst.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mapi/entry_ids.h"
#include "platform/pst/pst.h"
#include "platform/rtf/compressed_rtf.h"
#include "tests/pstgen/test_util.h"
#include "tools/pstgen/describe.h"
#include "tools/pstgen/generate.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
using namespace Testing;

// Reads a prebuilt fixture whose messages carry Exchange and SMTP addresses, removed properties,
// flags and OLE attachments, and checks them with the project's reader, with pffexport and with
// readpst. The last test instead builds a description in process with Describe and WritePst.
// Helpers build the expected Exchange entry ID and the upper-case search-key text. MessagesIn
// collects a top-level folder's messages in reader order, which the tests index into. The DN
// constants are the addresses the tests expect for the two Exchange users.
const std::string kFixture = TALVEX_FIXTURE_DIR "/pstgen_mail_features.pst";
const std::string kJaneDn = "/o=Org/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=jdoe";
const std::string kBossDn = "/o=Org/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=bboss";
// The 16 provider bytes expected at offset 4 of every Exchange entry ID checked here.
const std::string kExchangeProvider("\xDC\xA7\x40\xC8\xC0\x42\x10\x1A\xB4\xB9\x08\x00\x2B\x2F\xE1\x82", 16);

// Converts through unsigned char because toupper on a negative char value is undefined.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Flags, provider, version 1, type 0, the DN from byte 28 with its NUL.
void ExpectExchangeEntryId(const std::optional<std::string>& id, const std::string& dn) {
    // ASSERT here returns only from this helper, so the calling test goes on after a failure. For
    // kJaneDn, which is 79 characters, the expected size is 28 + 79 + 1 = 108 bytes.
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 28 + dn.size() + 1);
    EXPECT_EQ(id->substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(id->substr(4, 16), kExchangeProvider);
    EXPECT_EQ(id->substr(20, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(id->substr(28), dn + std::string(1, '\0'));
}

// Collects the messages of every top-level folder with the given name, in reader order. Folders
// that fail to open or list are skipped silently, but a failure to list the top level is reported.
std::vector<Pst::Message> MessagesIn(const Pst::Store& store, const std::string& folder) {
    std::vector<Pst::Message> out;
    auto ids = store.IpmSubtree()->SubfolderIds();
    if (!ids.ok()) {
        ADD_FAILURE() << ids.error().ToString();
        return out;
    }
    for (Pst::Nid nid : *ids) {
        auto f = store.OpenFolder(nid);
        if (!f.ok() || f->DisplayName() != folder) continue;
        auto messages = f->MessageIds();
        if (!messages.ok()) continue;
        for (Pst::Nid m : *messages) out.push_back(*store.OpenMessage(m));
    }
    return out;
}

TEST(MailFeaturesTest, OurReaderFindsAddressesFlagsAndObjects) {
    auto store = Pst::Store::Open(kFixture);
    ASSERT_TRUE(store.ok()) << store.error().ToString();
    auto inbox = MessagesIn(*store, "Inbox");
    ASSERT_EQ(inbox.size(), 4u);

    // Exchange sender with an SMTP address: both roles, EX entry ID and search key.
    const auto& ex = inbox[0].Properties();
    // Sender and sent-representing properties are checked in pairs: both must carry the DN, the EX
    // type and the same SMTP address.
    for (uint16_t email : {0x0C1F, 0x0065}) EXPECT_EQ(ex.String(email), kJaneDn);
    for (uint16_t type : {0x0C1E, 0x0064}) EXPECT_EQ(ex.String(type), "EX");
    for (uint16_t smtp : {0x5D01, 0x5D02}) EXPECT_EQ(ex.String(smtp), "jane.doe@example.org");
    ExpectExchangeEntryId(ex.Binary(0x0C19), kJaneDn);
    ExpectExchangeEntryId(ex.Binary(0x0041), kJaneDn);
    // The search key is the address type, a colon, the upper-cased address and a NUL.
    EXPECT_EQ(ex.Binary(0x0C1D), "EX:" + Upper(kJaneDn) + std::string(1, '\0'));
    EXPECT_EQ(ex.Integer(0x0017), 2);    // importance high
    EXPECT_EQ(ex.Integer(0x0036), 2);    // sensitivity private
    EXPECT_EQ(ex.Integer(0x1081), 103);  // replied to all
    EXPECT_EQ(ex.Integer(0x1080), 261);
    // Same FILETIME conversion: (Unix seconds + 11644473600) times 10,000,000.
    EXPECT_EQ(ex.Integer(0x1082), (1775118600LL + 11644473600LL) * 10000000LL);
    EXPECT_EQ(ex.Integer(0x0E07), 0);  // unread
    EXPECT_EQ(ex.String(0x1035), "<feature-1@example.org>");
    EXPECT_EQ(ex.String(0x0070), "Quarterly numbers");

    auto rcpt = inbox[0].RecipientTable();
    ASSERT_TRUE(rcpt.ok() && rcpt->has_value());
    const auto& table = **rcpt;
    ASSERT_EQ(table.RowCount(), 2u);
    // Recipient 0 is an Exchange user: type EX, the DN as its address, and an Exchange entry ID
    // built from that DN.
    EXPECT_EQ((*table.Cell(0, 0x3002001F))->str, "EX");
    EXPECT_EQ((*table.Cell(0, 0x3003001F))->str,
              "/o=Org/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=mmu");
    ExpectExchangeEntryId((*table.Cell(0, 0x0FFF0102))->bytes,
                          "/o=Org/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=mmu");
    EXPECT_FALSE(table.Cell(0, 0x39FE001F)->has_value());  // no SMTP address given
    // The second recipient lost its address and type through null props but
    // keeps the one-off entry ID made from them.
    EXPECT_EQ((*table.Cell(1, 0x3001001F))->str, "No Address");
    EXPECT_FALSE(table.Cell(1, 0x3003001F)->has_value());
    EXPECT_FALSE(table.Cell(1, 0x3002001F)->has_value());
    auto oneOff = Platform::Mapi::ParseOneOffEntryId((*table.Cell(1, 0x0FFF0102))->bytes);
    ASSERT_TRUE(oneOff.has_value());
    EXPECT_EQ(oneOff->emailAddress, "nobody@example.org");
    // The explicit length 24 (5 for "SMTP:", 18 for the address, 1 for the NUL) keeps the trailing
    // NUL in the expected key, which is still derived from the address after the address cell was
    // removed.
    EXPECT_EQ((*table.Cell(1, 0x300B0102))->bytes, std::string("SMTP:NOBODY@EXAMPLE.ORG\0", 24));

    // Sender and representing apart.
    const auto& behalf = inbox[1].Properties();
    EXPECT_EQ(behalf.String(0x0C1A), "Alice Assistant");
    EXPECT_EQ(behalf.String(0x0C1E), "SMTP");
    EXPECT_EQ(behalf.String(0x0C1F), "alice@example.org");
    EXPECT_EQ(Platform::Mapi::ParseOneOffEntryId(*behalf.Binary(0x0C19))->displayName, "Alice Assistant");
    // Length 23 is 5 for "SMTP:", 17 for the address and 1 for the NUL.
    EXPECT_EQ(behalf.Binary(0x0C1D), std::string("SMTP:ALICE@EXAMPLE.ORG\0", 23));
    EXPECT_EQ(behalf.String(0x0042), "Bob Boss");
    EXPECT_EQ(behalf.String(0x0065), kBossDn);
    EXPECT_EQ(behalf.String(0x5D02), "bob.boss@example.org");
    ExpectExchangeEntryId(behalf.Binary(0x0041), kBossDn);
    EXPECT_EQ(behalf.Binary(0x003B), "EX:" + Upper(kBossDn) + std::string(1, '\0'));
    EXPECT_EQ(behalf.String(0x5D01), "alice@example.org");
    EXPECT_EQ(behalf.Integer(0x0017), 0);
    EXPECT_EQ(behalf.Integer(0x0036), 3);
    EXPECT_EQ(behalf.Integer(0x1081), 104);
    EXPECT_EQ(behalf.Integer(0x1080), 262);
    EXPECT_EQ(behalf.String(0x0E1D), "On behalf");

    // OLE storage: method 6, an object whose bytes are the compound file.
    auto atts = inbox[2].AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    auto ole = inbox[2].OpenAttachment(*(**atts).RowId(0));
    ASSERT_TRUE(ole.ok());
    EXPECT_EQ(ole->Properties().Integer(0x3705), 6);
    // The data property has object type rather than binary, so its bytes are read through
    // OpenObjectData.
    auto data = ole->Properties().Get(0x3701);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data->Type(), Pst::PropType::Object);
    auto stream = ole->OpenObjectData();
    ASSERT_TRUE(stream.ok()) << stream.error().ToString();
    EXPECT_EQ(ReadAll(*stream).substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    EXPECT_EQ(stream->Size(), 32u);

    // Removed sender addresses.
    const auto& nameless = inbox[3].Properties();
    EXPECT_EQ(nameless.String(0x0C1A), "Nameless");
    // The address properties are gone from both roles, while the address type stays.
    EXPECT_FALSE(nameless.Has(0x0C1F));
    EXPECT_FALSE(nameless.Has(0x0065));
    EXPECT_EQ(nameless.String(0x0C1E), "SMTP");

    auto drafts = MessagesIn(*store, "Drafts");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].Properties().Integer(0x0E07), 9);  // read, unsent

    // List members: the GAL user wrapped (type 0xB5), the one-off bare;
    // the one-off list names both.
    auto contacts = MessagesIn(*store, "Contacts");
    ASSERT_EQ(contacts.size(), 1u);
    Pst::Guid address{};
    const uint8_t bytes[16] = {0x04, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::copy(bytes, bytes + 16, address.begin());
    auto members = contacts[0].Properties().Get(*store->Names().IdOf(Pst::PropertyName{address, false, 0x8055, ""}));
    auto oneOffs = contacts[0].Properties().Get(*store->Names().IdOf(Pst::PropertyName{address, false, 0x8054, ""}));
    ASSERT_TRUE(members.ok() && oneOffs.ok());
    ASSERT_EQ(members->mvBytes.size(), 2u);
    // Bytes 4 to 19 hold a 16-byte wrapper ID and byte 20 the type; from byte 21 comes a full
    // Exchange entry ID for the member's DN.
    const std::string& wrapped = members->mvBytes[0];
    EXPECT_EQ(wrapped.substr(4, 16),
              std::string("\xC0\x91\xAD\xD3\x51\x9D\xCF\x11\xA4\xA9\x00\xAA\x00\x47\xFA\xA4", 16));
    EXPECT_EQ(static_cast<uint8_t>(wrapped[20]), 0xB5);
    ExpectExchangeEntryId(wrapped.substr(21), kJaneDn);
    // The second member is a bare one-off entry ID.
    EXPECT_EQ(Platform::Mapi::ParseOneOffEntryId(members->mvBytes[1])->emailAddress, "carl@example.net");
    ASSERT_EQ(oneOffs->mvBytes.size(), 2u);
    auto jane = Platform::Mapi::ParseOneOffEntryId(oneOffs->mvBytes[0]);
    ASSERT_TRUE(jane.has_value());
    // In the one-off list Jane appears as a one-off with type EX and her DN as the address.
    EXPECT_EQ(jane->addressType, "EX");
    EXPECT_EQ(jane->emailAddress, kJaneDn);
}

TEST(MailFeaturesTest, PffexportAndReadpstSeeTheSameAddressesAndObjects) {
    TempDir dir;
    // pffexport aligns header values with tabs, so each search includes the exact run of tabs.
    ASSERT_EQ(Shell("pffexport -f all -m all -t " + (dir.path / "x").string() + " " + kFixture), 0);
    fs::path inbox = dir.path / "x.export" / "Top of Personal Folders" / "Inbox";
    std::string first = ReadFile(inbox / "Message00001" / "OutlookHeaders.txt");
    EXPECT_NE(first.find("Sender email address:\t\t\t" + kJaneDn), std::string::npos);
    EXPECT_NE(first.find("Importance:\t\t\t\tHigh"), std::string::npos);
    EXPECT_NE(first.find("Sensitivity:\t\t\t\tPrivate"), std::string::npos);
    EXPECT_NE(first.find("Conversation topic:\t\t\tQuarterly numbers"), std::string::npos);
    EXPECT_NE(first.find("(Unread)"), std::string::npos);
    std::string recipients = ReadFile(inbox / "Message00001" / "Recipients.txt");
    EXPECT_NE(recipients.find("Address type:\t\tEX"), std::string::npos);
    // The second recipient's email and type lines are empty, matching its removed properties.
    EXPECT_NE(recipients.find("Email address:\t\t\nAddress type:\t\t\n"), std::string::npos);
    std::string second = ReadFile(inbox / "Message00002" / "OutlookHeaders.txt");
    EXPECT_NE(second.find("Sender name:\t\t\t\tAlice Assistant"), std::string::npos);
    EXPECT_NE(second.find("Sent representing email address:\t" + kBossDn), std::string::npos);
    EXPECT_EQ(ReadFile(inbox / "Message00003" / "Attachments" / "1_drawing.doc").substr(0, 8),
              "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    EXPECT_EQ(ReadFile(inbox / "Message00003" / "Attachments" / "2_plain.txt"), "plain bytes");
    EXPECT_NE(
        ReadFile(dir.path / "x.export" / "Top of Personal Folders" / "Drafts" / "Message00001" / "OutlookHeaders.txt")
            .find("(Read, Unsent)"),
        std::string::npos);

    fs::create_directory(dir.path / "rp");
    ASSERT_EQ(Shell("readpst -o " + (dir.path / "rp").string() + " -D -j0 -q " + kFixture), 0);
    std::string mbox = ReadFile(dir.path / "rp" / "Inbox.mbox");
    EXPECT_NE(mbox.find("Message-Id: <feature-1@example.org>"), std::string::npos);
    // The Inbox mbox must give Bob Boss's DN in a forensic-sender header and name Bob Boss in a
    // From header.
    EXPECT_NE(mbox.find("X-libpst-forensic-sender: " + kBossDn), std::string::npos);
    EXPECT_NE(mbox.find("From: \"Bob Boss\""), std::string::npos);
}

// 5 MB body, RTF and HTML from repeated text and a 30 MB attachment of seeded
// bytes from a description of a few hundred bytes.
TEST(MailFeaturesTest, GeneratedBodiesAndAttachments) {
    TempDir dir;
    // The 17-byte line (16 hex digits and a newline) times 308405 gives 5,242,885 bytes, just over
    // 5 MiB; 31457280 is 30 × 1048576.
    const std::string json = R"({"folders": [{"name": "Big", "items": [{
        "subject": "Huge",
        "body": {"repeat": "0123456789abcdef\n", "times": 308405},
        "html": {"repeat": "<p>x</p>", "times": 3},
        "rtf": {"from": "html"},
        "attachments": [{"name": "big.bin", "size": 31457280, "seed": 7},
                        {"name": "small.bin", "size": 1000},
                        {"name": "text.txt", "text": {"repeat": "ab", "times": 4}}]}]}]})";
    // Built in process: Describe turns the JSON into a store and options, and WritePst writes
    // them, reporting problems through error.
    auto d = Describe(json, dir.path.string());
    std::string pst = (dir.path / "big.pst").string(), error;
    ASSERT_TRUE(WritePst(d.store, pst, d.options, error)) << error;

    auto store = Pst::Store::Open(pst);
    ASSERT_TRUE(store.ok());
    auto big = MessagesIn(*store, "Big");
    ASSERT_EQ(big.size(), 1u);
    std::string body;
    for (int k = 0; k < 308405; ++k) body += "0123456789abcdef\n";
    auto stored = big[0].Properties().Get(0x1000);
    ASSERT_TRUE(stored.ok());
    // The length is compared first so a mismatch reports both sizes; the content check uses ==
    // inside EXPECT_TRUE so a failure prints no multi-megabyte strings.
    EXPECT_EQ(stored->str.size(), body.size());
    EXPECT_TRUE(stored->str == body);
    EXPECT_EQ(big[0].Properties().Binary(0x1013), "<p>x</p><p>x</p><p>x</p>");
    std::string rtf;
    ASSERT_EQ(Platform::Rtf::Decompress(*big[0].Properties().Binary(0x1009), rtf), Platform::Rtf::RtfStatus::Ok);
    // The RTF generated from HTML must contain the HTML text.
    EXPECT_NE(rtf.find("<p>x</p><p>x</p><p>x</p>"), std::string::npos);
    auto atts = big[0].AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    ASSERT_EQ((*atts)->RowCount(), 3u);
    std::string payload = ReadAll(*big[0].OpenAttachment(*(**atts).RowId(0))->OpenData());
    EXPECT_EQ(payload.size(), 31457280u);
    // The seeded attachment must equal PseudoRandomBytes for the same size and seed.
    EXPECT_TRUE(payload == PseudoRandomBytes(31457280, 7));
    EXPECT_EQ(payload.substr(0, 1000) == PseudoRandomBytes(1000, 8), false);  // the seed matters
    // An attachment given only a size matches seed 0.
    EXPECT_EQ(ReadAll(*big[0].OpenAttachment(*(**atts).RowId(1))->OpenData()), PseudoRandomBytes(1000, 0));
    // "ab" repeated 4 times gives the text attachment abababab.
    EXPECT_EQ(ReadAll(*big[0].OpenAttachment(*(**atts).RowId(2))->OpenData()), "abababab");

    ASSERT_EQ(Shell("pffexport -f all -m all -t " + (dir.path / "x").string() + " " + pst), 0);
    fs::path mail = dir.path / "x.export" / "Top of Personal Folders" / "Big" / "Message00001";
    EXPECT_TRUE(ReadFile(mail / "Attachments" / "1_big.bin") == payload);
    // pffexport's text body must have the same byte count as the stored body.
    EXPECT_EQ(fs::file_size(mail / "Message.txt"), body.size());
}

}  // namespace
}  // namespace Talvex::PstGen
