// Conversion of in-memory items to MIME: structure, header fields,
// addresses, bodies and attachments. Every document is also read by
// Python's email package, which must find no defect and the store's values.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/import_params.h"
#include "platform/mapi/entry_ids.h"
#include "platform/rtf/compressed_rtf.h"
#include "store/bodies.h"
#include "store/message_to_mime.h"
#include "tests/store/mime_check.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

using namespace Platform::Mapi;
using namespace Testing;

// FILETIME counts 100 ns steps, so kSubmit + 10000000 is one second later.
constexpr int64_t kSubmit = 128781435090000000LL;  // Tue, 3 Feb 2009 14:05:09

// Builds an attachment stored by value, named by its long file name and holding the given bytes in
// PR_ATTACH_DATA_BIN.
AttachmentData ByValue(const std::string& name, const std::string& bytes) {
    AttachmentData a;
    SetProp(a.props, Int(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    SetProp(a.props, Text(PR_ATTACH_LONG_FILENAME_W, name));
    SetProp(a.props, Binary(PR_ATTACH_DATA_BIN, bytes));
    return a;
}

// Builds an attachment holding a whole item. The name goes into the narrow display name, which the
// converted part shows as its filename, and the inner item is shared as a const object.
AttachmentData Embedded(MessageData inner, const std::string& name) {
    AttachmentData a;
    SetProp(a.props, Int(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
    SetProp(a.props, Text(PR_DISPLAY_NAME_A, name));
    a.embedded = std::make_shared<const MessageData>(std::move(inner));
    return a;
}

// An empty type or address leaves that property out, so a recipient can be given by name and type
// only.
PropMap Recipient(const std::string& name, int type, const std::string& addrType = "",
                  const std::string& address = "") {
    PropMap r;
    SetProp(r, Text(PR_DISPLAY_NAME_W, name));
    SetProp(r, Int(PR_RECIPIENT_TYPE, type));
    if (!addrType.empty()) SetProp(r, Text(PR_ADDRTYPE_W, addrType));
    if (!address.empty()) SetProp(r, Text(PR_EMAIL_ADDRESS_W, address));
    return r;
}

// Wraps a name and an SMTP address into a one-off entry ID.
std::string OneOff(const std::string& name, const std::string& address) {
    OneOffAddress a;
    a.displayName = name;
    a.addressType = "SMTP";
    a.emailAddress = address;
    return MakeOneOffEntryId(a);
}

// Sets all four sender properties (name, address type, address and entry ID), so the sender is
// fully described.
void SetSender(MessageData& m, const std::string& name, const std::string& address) {
    SetProp(m.props, Text(PR_SENDER_NAME_W, name));
    SetProp(m.props, Text(PR_SENDER_ADDRTYPE_W, "SMTP"));
    SetProp(m.props, Text(PR_SENDER_EMAIL_ADDRESS_W, address));
    SetProp(m.props, Binary(PR_SENDER_ENTRYID, OneOff(name, address)));
}

// Sets the same four properties for the person the item is sent on behalf of.
void SetRepresenting(MessageData& m, const std::string& name, const std::string& address) {
    SetProp(m.props, Text(PR_SENT_REPRESENTING_NAME_W, name));
    SetProp(m.props, Text(PR_SENT_REPRESENTING_ADDRTYPE_W, "SMTP"));
    SetProp(m.props, Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, address));
    SetProp(m.props, Binary(PR_SENT_REPRESENTING_ENTRYID, OneOff(name, address)));
}

// Counts non-overlapping occurrences: each search restarts just after the last match, so "aa"
// occurs once in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Each test converts items from a fresh in-memory store to MIME text and checks the result parsed
// back. Every document is also left in emlDir for the Python check at teardown.
class ToMimeTest : public testing::Test {
protected:
    void SetUp() override {
        ClearImportParams();
        // Directory lookup is off, so addresses are taken only from what the item holds; the
        // Exchange-address test relies on this.
        GetImportParams().adLookupOff = true;
        GetImportParams().logDirectory = config.Dir() + "/log";
        backend = std::make_shared<MemoryStore>();
        inbox = backend->AddStandardFolders();
        // Every converted document is written here as a numbered file.
        emlDir = config.Dir() + "/eml";
        std::filesystem::create_directories(emlDir);
    }

    // Converts a stored item, keeps the document for the Python check and
    // returns it parsed back.
    std::unique_ptr<Mime::Message> Convert(MessageData data) {
        // The store is opened on first use and kept for the test. A test that swaps the backend
        // must therefore do so before its first conversion.
        Nid nid = backend->AddMessage(inbox, std::move(data));
        if (!opened) opened = OpenThroughProfile(backend);
        MapiMessage m;
        m.Initialize(OpenItem(*opened, *backend, nid));
        // The document is written to a file for the Python check and also kept in text, so tests
        // can search the raw output as well as the parsed message.
        WriteConverted(emlDir, "item" + std::to_string(++count), m, opened->session);
        text = ToMimeText(m, opened->session);
        auto parsed = std::make_unique<Mime::Message>();
        parsed->FromString(text);
        parsed->Parse();
        return parsed;
    }

    // The Python check runs only when something was converted, no assertion has failed and the
    // documents carry the store's own bodies. RunMimeCheck returns zero when all files pass, and
    // its report is shown otherwise.
    void TearDown() override {
        if (count == 0 || HasFailure() || !storeBodiesExpected) return;
        std::string report;
        EXPECT_EQ(RunMimeCheck(emlDir, report), 0) << report;
    }

    static std::string Field(const Mime::Entity& e, const char* name) {
        auto* f = e.GetHeaders().FindField(name);
        return f ? f->Value().AsString() : std::string("<none>");
    }
    static std::string Type(const Mime::Entity& e) {
        const auto& h = const_cast<Mime::Entity&>(e).GetHeaders();
        if (!h.HasField("Content-Type")) return "<none>";
        const auto& t = const_cast<Mime::Headers&>(h).ContentType();
        return t.Type() + "/" + t.Subtype();
    }

    TempConfig config;
    std::shared_ptr<MemoryStore> backend;
    Nid inbox = 0;
    std::unique_ptr<OpenedStore> opened;
    std::string emlDir, text;
    int count = 0;
    bool storeBodiesExpected = true;  // false where the conversion renders the body itself
};

// The body is sent in code page 1252: the UTF-8 pair C3 A9 becomes the single byte E9 and the
// newline becomes CRLF. Delivery is kSubmit plus one second, hence 14:05:10, and MSGFLAG_UNSENT
// gives X-Unsent. With a plain body only, the message is one part, so BodyPartCount is zero.
TEST_F(ToMimeTest, PlainOnlyIsOneTextPartInTheMessageCodePage) {
    auto m = MakeItem("IPM.Note", "Hello", kSubmit, kSubmit + 10000000);
    SetProp(m.props, Text(PR_BODY_W, "caf\xC3\xA9\nline two"));
    SetProp(m.props, Int(PR_INTERNET_CPID, 1252));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_UNSENT));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "MIME-Version"), "1.0");
    EXPECT_EQ(Field(*doc, "Date"), "Tue, 3 Feb 2009 14:05:09 -0000");
    EXPECT_EQ(Field(*doc, "X-Talvex-Received"), "Tue, 3 Feb 2009 14:05:10 -0000");
    EXPECT_EQ(Field(*doc, "Subject"), "Hello");
    EXPECT_EQ(Field(*doc, "X-Unsent"), "1");
    EXPECT_EQ(Field(*doc, "Content-Type"), "text/plain; charset=windows-1252;");
    EXPECT_EQ(doc->GetBody().BodyPartCount(), 0u);
    EXPECT_EQ(doc->GetBody().Decoded(), "caf\xE9\r\nline two");
}

// Code page 1252 cannot hold these characters, so the charset becomes utf-8 and the stored bytes
// pass through unchanged.
TEST_F(ToMimeTest, TextTheCodePageCannotHoldIsSentAsUtf8) {
    auto m = MakeItem("IPM.Note", "Cyrillic");
    SetProp(m.props, Text(PR_BODY_W, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"));
    SetProp(m.props, Int(PR_INTERNET_CPID, 1252));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "Content-Type"), "text/plain; charset=utf-8;");
    EXPECT_EQ(doc->GetBody().Decoded(), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
}

// The expected shape is mixed, holding an alternative of plain then HTML, followed by the two
// files in stored order. The binary file is Base64 and decodes to its exact bytes, and the text
// file gets a utf-8 charset.
TEST_F(ToMimeTest, PlainHtmlAndAttachmentsAreMixedOverAlternative) {
    auto m = MakeItem("IPM.Note", "Both");
    SetProp(m.props, Text(PR_BODY_W, "plain text"));
    SetProp(m.props, Binary(PR_HTML, "<html><body><p>html text</p></body></html>"));
    SetProp(m.props, Int(PR_INTERNET_CPID, 65001));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH));
    m.attachments.push_back(ByValue("first.pdf", "%PDF-1.4 \x01\x02\x03 binary"));
    m.attachments.push_back(ByValue("second.txt", "just text\r\n"));
    auto doc = Convert(m);
    EXPECT_EQ(Type(*doc), "multipart/mixed");
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 3u);
    auto& alt = doc->GetBody().BodyPartAt(0);
    EXPECT_EQ(Type(alt), "multipart/alternative");
    ASSERT_EQ(alt.GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(Type(alt.GetBody().BodyPartAt(0)), "text/plain");
    EXPECT_EQ(Type(alt.GetBody().BodyPartAt(1)), "text/html");
    auto& a1 = doc->GetBody().BodyPartAt(1);
    auto& a2 = doc->GetBody().BodyPartAt(2);
    EXPECT_EQ(Field(a1, "Content-Type"), "application/pdf");
    EXPECT_EQ(Field(a1, "Content-Transfer-Encoding"), "Base64");
    EXPECT_EQ(a1.GetBody().Decoded(), "%PDF-1.4 \x01\x02\x03 binary");
    EXPECT_EQ(Field(a2, "Content-Disposition"), "attachment; filename=second.txt");
    EXPECT_EQ(Field(a2, "Content-Type"), "text/plain; charset=utf-8;");
}

// There are three levels: outer holds inner.msg, which holds innermost.msg, which holds a binary
// file. At each level part 0 is the body and part 1 the attachment. The file's bytes, including 00
// and FF, must survive both nestings.
TEST_F(ToMimeTest, EmbeddedMessagesNestWithTheirOwnAttachments) {
    auto innermost = MakeItem("IPM.Note", "innermost");
    SetProp(innermost.props, Text(PR_BODY_W, "deepest"));
    SetProp(innermost.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH));
    innermost.attachments.push_back(ByValue("deep.bin", std::string("\x00\x01\x02\xFF", 4)));
    auto inner = MakeItem("IPM.Note", "inner");
    SetProp(inner.props, Text(PR_BODY_W, "middle"));
    SetProp(inner.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH));
    inner.attachments.push_back(Embedded(innermost, "innermost.msg"));
    auto outer = MakeItem("IPM.Note", "outer");
    SetProp(outer.props, Text(PR_BODY_W, "top"));
    SetProp(outer.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH));
    outer.attachments.push_back(Embedded(inner, "inner.msg"));
    auto doc = Convert(outer);
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 2u);
    auto& part = doc->GetBody().BodyPartAt(1);
    EXPECT_EQ(Field(part, "Content-Type"), "message/rfc822");
    EXPECT_EQ(Field(part, "Content-Disposition"), "attachment; filename=inner.msg");
    Mime::Message* level1 = part.GetBody().GetMessage();
    ASSERT_NE(level1, nullptr);
    EXPECT_EQ(Field(*level1, "Subject"), "inner");
    ASSERT_EQ(level1->GetBody().BodyPartCount(), 2u);
    Mime::Message* level2 = level1->GetBody().BodyPartAt(1).GetBody().GetMessage();
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(Field(*level2, "Subject"), "innermost");
    ASSERT_EQ(level2->GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(level2->GetBody().BodyPartAt(1).GetBody().Decoded(), std::string("\x00\x01\x02\xFF", 4));
}

// When sender and represented person are the same, only From is written. When they differ, the
// represented person is From and the sender goes into Sender.
TEST_F(ToMimeTest, SenderAppearsOnlyWhenSomeoneSendsOnBehalf) {
    auto own = MakeItem("IPM.Note", "own");
    SetSender(own, "Ann", "ann@example.com");
    SetRepresenting(own, "Ann", "ann@example.com");
    auto doc = Convert(own);
    EXPECT_EQ(Field(*doc, "From"), "Ann <ann@example.com>");
    EXPECT_EQ(Field(*doc, "Sender"), "<none>");

    auto behalf = MakeItem("IPM.Note", "behalf");
    SetSender(behalf, "Assistant", "assistant@example.com");
    SetRepresenting(behalf, "Boss", "boss@example.com");
    doc = Convert(behalf);
    EXPECT_EQ(Field(*doc, "From"), "Boss <boss@example.com>");
    EXPECT_EQ(Field(*doc, "Sender"), "Assistant <assistant@example.com>");
}

// The entry ID is a 28-byte run of 0x01 followed by the distinguished name and a NUL. With
// directory lookup off no SMTP address is found, so From keeps only the display name as an empty
// group.
TEST_F(ToMimeTest, ExchangeAddressesWithoutDirectoryKeepTheName) {
    auto m = MakeItem("IPM.Note", "from exchange");
    std::string dn = "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN";
    std::string eid = std::string(28, '\x01') + dn + std::string(1, '\0');
    SetProp(m.props, Text(PR_SENT_REPRESENTING_NAME_W, "Ann Exchange"));
    SetProp(m.props, Binary(PR_SENT_REPRESENTING_ENTRYID, eid));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "From"), "Ann Exchange:;");
}

// Carl's display name already holds an address and becomes one, while Dora has none and becomes an
// empty group. Fay's name holds two bracketed parts, so it is quoted as a group name. A recipient
// of type 4 is none of To, Cc or Bcc, and its name appears nowhere in the text.
TEST_F(ToMimeTest, RecipientsWithAndWithoutAddressProperties) {
    auto m = MakeItem("IPM.Note", "recipients");
    m.recipients.push_back(Recipient("Carl <carl@example.org>", MAPI_TO));
    m.recipients.push_back(Recipient("Dora", MAPI_TO));
    m.recipients.push_back(Recipient("Eve", MAPI_CC, "SMTP", "eve@example.org"));
    m.recipients.push_back(Recipient("Fay <a> <b>", MAPI_CC));
    m.recipients.push_back(Recipient("Gus", MAPI_BCC, "SMTP", "gus@example.org"));
    m.recipients.push_back(Recipient("Hidden type", 4, "SMTP", "h@example.org"));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "To"), "Carl <carl@example.org>, Dora:;");
    EXPECT_EQ(Field(*doc, "Cc"), "Eve <eve@example.org>, \"Fay <a> <b>\":;");
    EXPECT_EQ(Field(*doc, "Bcc"), "Gus <gus@example.org>");
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
}

// The flat entry list is a count and a total byte size, then each entry as a 32-bit length, its
// bytes and zero padding to a multiple of four. For the 15-byte middle entry the padding is (4 -
// 15 % 4) % 4 = 1 byte. That entry is no entry ID and is skipped, which leaves Rita and Sam.
TEST_F(ToMimeTest, ReplyToFromTheFlatEntryList) {
    auto m = MakeItem("IPM.Note", "reply");
    std::string a = OneOff("Rita", "rita@example.org"), b = OneOff("Sam", "sam@example.org");
    // Little-endian 32-bit encoding, lowest byte first.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto entry = [&](const std::string& id) {
        return le32(id.size()) + id + std::string((4 - id.size() % 4) % 4, '\0');
    };
    std::string entries = entry(a) + entry("not an entry id") + entry(b);
    SetProp(m.props, Binary(PR_REPLY_RECIPIENT_ENTRIES, le32(3) + le32(entries.size()) + entries));
    SetProp(m.props, Text(PR_REPLY_RECIPIENT_NAMES_W, "Rita;Sam"));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "Reply-To"), "Rita <rita@example.org>, Sam <sam@example.org>");
}

TEST_F(ToMimeTest, ImportanceMessageIdAndCarriedHeaders) {
    // Importance 0, 1 and 2 map to X-Priority 5, 3 and 1. Another value, such as 7, writes no
    // X-Priority.
    const std::pair<int, const char*> priorities[] = {{0, "5"}, {1, "3"}, {2, "1"}, {7, "<none>"}};
    for (const auto& [importance, priority] : priorities) {
        auto m = MakeItem("IPM.Note", "importance");
        SetProp(m.props, Int(PR_IMPORTANCE, importance));
        EXPECT_EQ(Field(*Convert(m), "X-Priority"), priority) << importance;
    }
    auto m = MakeItem("IPM.Note", "headers");
    SetProp(m.props, Text(PR_INTERNET_MESSAGE_ID_A, "<id.1@example.org>"));
    // From the stored block only X-Mailer and X-Tab survive, with the tab folded to a space.
    // Received, the stored Subject, From and Message-ID give way to the item's own values.
    SetProp(m.props, Text(PR_TRANSPORT_MESSAGE_HEADERS_A,
                          "Received: from x by y\r\nSubject: stored subject\r\nX-Mailer: Outlook\r\n"
                          "From: stored@example.org\r\nX-Tab: a\tb\r\nMessage-ID: <stored@x>\r\n\r\n"));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "Message-ID"), "<id.1@example.org>");
    EXPECT_EQ(Field(*doc, "X-Mailer"), "Outlook");
    EXPECT_EQ(Field(*doc, "X-Tab"), "a b");
    EXPECT_EQ(Field(*doc, "Received"), "<none>");
    EXPECT_EQ(Field(*doc, "Subject"), "headers");
    EXPECT_EQ(doc->GetHeaders().FieldCount(), 5u) << text;  // MIME-Version, X-Mailer, X-Tab, Subject, Message-ID

    // Text that is no single token is not kept; the item gets an ID made
    // from its key instead of none.
    auto bad = MakeItem("IPM.Note", "bad id");
    SetProp(bad.props, Text(PR_INTERNET_MESSAGE_ID_A, "no id here"));
    const std::string made = Field(*Convert(bad), "Message-ID");
    // Only the frame of the made-up ID is checked, since its middle depends on the item's key.
    EXPECT_TRUE(made.starts_with("<") && made.ends_with("@pst-import.invalid>")) << made;
}

// The subject mixes non-ASCII text with a long ASCII run. Searching for the raw byte C3 shows that
// neither the subject nor the file name left 8-bit bytes in the text, and decoding gives the
// originals back.
TEST_F(ToMimeTest, NonAsciiSubjectAndFileNamesAreEncoded) {
    auto m = MakeItem("IPM.Note", "R\xC3\xA9union \xE2\x82\xAC budget " + std::string(60, 'x'));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_HASATTACH));
    m.attachments.push_back(
        ByValue("\xC3\xBC"
                "bersicht.txt",
                "text"));
    auto doc = Convert(m);
    EXPECT_EQ(text.find("\xC3"), std::string::npos) << "no raw 8-bit in the document";
    EXPECT_EQ(Mime::EncodedWord::DecodeText(Field(*doc, "Subject")),
              "R\xC3\xA9union \xE2\x82\xAC budget " + std::string(60, 'x'));
    auto& disposition = doc->GetBody().BodyPartAt(1).GetHeaders().ContentDisposition();
    EXPECT_EQ(disposition.Filename(),
              "\xC3\xBC"
              "bersicht.txt");
}

// Seven attachments go in. The method-6 and method-2 ones give no part, so with the body at index
// 0 there are six parts. A leading UTF-8 mark is stripped and named in the charset, and so is the
// UTF-16 little-endian mark. The attachment with this PR_ATTACH_TAG loses its first 128 bytes,
// which leaves "payload".
TEST_F(ToMimeTest, AttachmentKindsAndByteOrderMarks) {
    auto m = MakeItem("IPM.Note", "kinds");
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_HASATTACH));
    SetProp(m.props, Int(PR_INTERNET_CPID, 1252));
    m.attachments.push_back(ByValue("bom.txt", "\xEF\xBB\xBFhello"));
    m.attachments.push_back(ByValue("utf16.txt", std::string("\xFF\xFEh\0i\0", 6)));
    AttachmentData mac = ByValue("mac.bin", std::string(128, 'M') + "payload");
    SetProp(mac.props, Binary(PR_ATTACH_TAG, std::string("\x2A\x86\x48\x86\xF7\x14\x03\x0B\x01", 9)));
    m.attachments.push_back(mac);
    AttachmentData ole = ByValue("ole.bin", "ole");
    SetProp(ole.props, Int(PR_ATTACH_METHOD, 6));
    m.attachments.push_back(ole);
    AttachmentData ref = ByValue("ref.bin", "ref");
    SetProp(ref.props, Int(PR_ATTACH_METHOD, 2));
    m.attachments.push_back(ref);
    // The stored MIME tag, Content-ID and disposition are used as given, and the Content-ID gains
    // angle brackets.
    AttachmentData tagged = ByValue("x.dat", "data");
    SetProp(tagged.props, Text(PR_ATTACH_MIME_TAG_A, "image/png"));
    SetProp(tagged.props, Text(PR_ATTACH_CONTENT_ID_A, "img1@x"));
    SetProp(tagged.props, Text(PR_ATTACH_DISPOSITION_A, "inline"));
    m.attachments.push_back(tagged);
    // Only the short name and the extension are set, and the .pdf extension still gives
    // application/pdf.
    AttachmentData narrow;
    SetProp(narrow.props, Int(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    SetProp(narrow.props, Text(PR_ATTACH_FILENAME_A, "SHORT.PDF"));
    SetProp(narrow.props, Text(PR_ATTACH_EXTENSION_A, ".pdf"));
    SetProp(narrow.props, Binary(PR_ATTACH_DATA_BIN, "pdf"));
    m.attachments.push_back(narrow);
    auto doc = Convert(m);
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 6u) << "OLE and by-reference give no part";
    auto& bom = doc->GetBody().BodyPartAt(1);
    EXPECT_EQ(bom.GetBody().Decoded(), "hello");
    EXPECT_EQ(Field(bom, "Content-Type"), "text/plain; charset=UTF-8;");
    auto& utf16 = doc->GetBody().BodyPartAt(2);
    EXPECT_EQ(utf16.GetBody().Decoded(), std::string("h\0i\0", 4));
    EXPECT_EQ(Field(utf16, "Content-Type"), "text/plain; charset=UTF-16LE;");
    EXPECT_EQ(doc->GetBody().BodyPartAt(3).GetBody().Decoded(), "payload");
    auto& png = doc->GetBody().BodyPartAt(4);
    EXPECT_EQ(Field(png, "Content-Type"), "image/png");
    EXPECT_EQ(Field(png, "Content-ID"), "<img1@x>");
    EXPECT_EQ(Field(png, "Content-Disposition"), "inline; filename=x.dat");
    EXPECT_EQ(Field(doc->GetBody().BodyPartAt(5), "Content-Type"), "application/pdf");
}

// The attachment has no Content-ID and the item lacks MSGFLAG_HASATTACH, yet it is still read and
// becomes a part of a mixed message.
TEST_F(ToMimeTest, InlineAttachmentsWithoutTheFlagAreKept) {
    auto m = MakeItem("IPM.Note", "inline only");
    SetProp(m.props, Binary(PR_HTML, "<img src=cid:a>"));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ));
    m.attachments.push_back(ByValue("a.png", "\x89PNG"));
    auto doc = Convert(m);
    EXPECT_EQ(Type(*doc), "multipart/mixed");
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(doc->GetBody().BodyPartAt(1).GetBody().Decoded(), "\x89PNG");
}

// The RTF carries HTML: htmltag groups give the markup, the \htmlrtf to \htmlrtf0 span is dropped,
// \'e9 is byte E9 in code page 1252 and \par becomes CRLF. The item becomes an alternative of a
// plain text made from the HTML and the recovered HTML itself.
TEST_F(ToMimeTest, RtfOnlyBodyGivesTheEncapsulatedHtml) {
    auto m = MakeItem("IPM.Note", "rtf");
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag1 <html><body>}"
        "Caf\\'e9 \\htmlrtf {\\b x}\\htmlrtf0 au lait\\par{\\*\\htmltag8 </body></html>}}";
    SetProp(m.props, Binary(PR_RTF_COMPRESSED, Platform::Rtf::CompressLzfu(rtf)));
    SetProp(m.props, Int(PR_RTF_IN_SYNC, 1));
    SetProp(m.props, Int(PR_INTERNET_CPID, 1252));
    auto doc = Convert(m);
    EXPECT_EQ(Type(*doc), "multipart/alternative");
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(doc->GetBody().BodyPartAt(1).GetBody().Decoded(), "<html><body>Caf\xE9 au lait\r\n</body></html>");
    EXPECT_NE(doc->GetBody().BodyPartAt(0).GetBody().Decoded().find("Caf\xE9"), std::string::npos);
}

TEST_F(ToMimeTest, Utf8ItemsOfAnAnsiStoreGetTheirHtmlAsText) {
    storeBodiesExpected = false;
    // The backend is replaced before the first conversion, because Convert keeps the store it
    // opened first. In this ANSI store a UTF-8 item's HTML is rendered to text and sent as the
    // only body, the stored plain body is ignored, and each paragraph becomes a line.
    backend = std::make_shared<MemoryStore>("ANSI store", false);
    inbox = backend->AddStandardFolders();
    std::string rtf = "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag1 <html>}}";
    auto html = MakeItem("IPM.Note", "native html");
    SetProp(html.props, Int(PR_INTERNET_CPID, 65001));
    SetProp(html.props, Binary(PR_RTF_COMPRESSED, Platform::Rtf::CompressLzfu(rtf)));
    SetProp(html.props, Binary(PR_HTML,
                               "<html><body><p>Gr\xC3\xBC\xC3\x9F"
                               "e</p><p>two</p></body></html>"));
    SetProp(html.props, Text(PR_BODY_W, "stored plain"));
    auto doc = Convert(html);
    EXPECT_EQ(Field(*doc, "Content-Type"), "text/plain; charset=utf-8;");
    EXPECT_EQ(doc->GetBody().Decoded(),
              "Gr\xC3\xBC\xC3\x9F"
              "e\r\ntwo");

    // The copy keeps the RTF and the plain body, so only the code page and the HTML differ.
    auto cp1252 = html;  // another code page keeps both bodies
    SetProp(cp1252.props, Int(PR_INTERNET_CPID, 1252));
    SetProp(cp1252.props, Binary(PR_HTML, "<p>x</p>"));
    EXPECT_EQ(Type(*Convert(cp1252)), "multipart/alternative");
}

// The body is four and the attachment three times kLargeValueLimit, so both must come through
// streams. The bytes i*7 wrap modulo 256 and reach every byte value. EXPECT_TRUE with == keeps a
// failure from printing megabytes.
TEST_F(ToMimeTest, HugeBodiesAndAttachmentsComeThroughStreams) {
    auto m = MakeItem("IPM.Note", "huge");
    std::string body;
    for (int i = 0; body.size() < kLargeValueLimit * 4; ++i) body += "line " + std::to_string(i) + "\n";
    SetProp(m.props, Text(PR_BODY_W, body));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_HASATTACH));
    std::string data(kLargeValueLimit * 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    m.attachments.push_back(ByValue("big.bin", data));
    auto doc = Convert(m);
    EXPECT_TRUE(doc->GetBody().BodyPartAt(0).GetBody().Decoded() == Util::NormalizeLineEnds(body));
    EXPECT_TRUE(doc->GetBody().BodyPartAt(1).GetBody().Decoded() == data);
}

// Only a picture whose Content-ID the HTML references moves into multipart/related beside the
// HTML, as inline. The PDF and the picture with an unreferenced Content-ID stay attachments of the
// outer mixed.
TEST_F(ToMimeTest, PicturesTheHtmlShowsGoWithItInMultipartRelated) {
    auto m = MakeItem("IPM.Note", "pictures");
    SetProp(m.props, Text(PR_BODY_W, "see"));
    SetProp(m.props, Binary(PR_HTML, "<p><img src=\"cid:pic.png@01DA\"> see</p>"));
    SetProp(m.props, Int(PR_INTERNET_CPID, 65001));
    SetProp(m.props, Int(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH));
    AttachmentData pic = ByValue("pic.png", "\x89PNG\r\n\x1A\n");
    SetProp(pic.props, Text(PR_ATTACH_MIME_TAG_A, "image/png"));
    SetProp(pic.props, Text(PR_ATTACH_CONTENT_ID_A, "pic.png@01DA"));
    SetProp(pic.props, Int(PR_ATTACH_FLAGS, 4));
    m.attachments.push_back(pic);
    m.attachments.push_back(ByValue("file.pdf", "%PDF-1.4"));
    AttachmentData unshown = ByValue("unshown.png", "\x89PNG");
    SetProp(unshown.props, Text(PR_ATTACH_CONTENT_ID_A, "unshown@01DA"));
    m.attachments.push_back(unshown);
    auto doc = Convert(m);
    // mixed [ alternative [ plain, related [ html, picture ] ], pdf, unshown picture ]
    EXPECT_EQ(Type(*doc), "multipart/mixed");
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 3u);
    auto& alt = doc->GetBody().BodyPartAt(0);
    EXPECT_EQ(Type(alt), "multipart/alternative");
    ASSERT_EQ(alt.GetBody().BodyPartCount(), 2u);
    auto& related = alt.GetBody().BodyPartAt(1);
    EXPECT_EQ(Type(related), "multipart/related");
    ASSERT_EQ(related.GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(Type(related.GetBody().BodyPartAt(0)), "text/html");
    auto& shown = related.GetBody().BodyPartAt(1);
    EXPECT_EQ(Field(shown, "Content-Disposition"), "inline; filename=pic.png");
    EXPECT_EQ(Field(shown, "Content-ID"), "<pic.png@01DA>");
    EXPECT_EQ(Field(shown, "Content-Type"), "image/png");
    EXPECT_EQ(Field(doc->GetBody().BodyPartAt(1), "Content-Disposition"), "attachment; filename=file.pdf");
    // A Content-ID the HTML never shows leaves the file an attachment.
    EXPECT_EQ(Field(doc->GetBody().BodyPartAt(2), "Content-Disposition"), "attachment; filename=unshown.png");

    // Without a plain body there is no alternative. The reference logo%40x matches the Content-ID
    // logo@x after percent decoding, so the top level is multipart/related.
    auto htmlOnly = MakeItem("IPM.Note", "html only");
    SetProp(htmlOnly.props, Binary(PR_HTML, "<img src='cid:logo%40x'>"));
    AttachmentData logo = ByValue("logo.gif", "GIF89a");
    SetProp(logo.props, Text(PR_ATTACH_CONTENT_ID_A, "logo@x"));
    htmlOnly.attachments.push_back(logo);
    doc = Convert(htmlOnly);
    EXPECT_EQ(Type(*doc), "multipart/related") << text;
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(Field(doc->GetBody().BodyPartAt(1), "Content-Disposition"), "inline; filename=logo.gif");
}

TEST_F(ToMimeTest, DateComesFromTheBestTimeAndTheStoredOneOnlyWithoutAny) {
    // 36000000000 steps of 100 ns make one hour.
    constexpr int64_t kHour = 36000000000LL;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int64_t>> times;
        const char* storedHeaders;
        const char* date;
    };
    // The rows show client submit beating delivery, provider submit beating creation, zero treated
    // as absent and last modification used when alone. A Date from the stored headers is used only
    // when the item has no time.
    const Case cases[] = {
        {"client submit first",
         {{PR_CLIENT_SUBMIT_TIME, kSubmit}, {PR_MESSAGE_DELIVERY_TIME, kSubmit + kHour}},
         nullptr,
         "Tue, 3 Feb 2009 14:05:09 -0000"},
        {"delivery without submit",
         {{PR_MESSAGE_DELIVERY_TIME, kSubmit + kHour}},
         nullptr,
         "Tue, 3 Feb 2009 15:05:09 -0000"},
        {"provider submit",
         {{PR_PROVIDER_SUBMIT_TIME, kSubmit}, {PR_CREATION_TIME, kSubmit + kHour}},
         nullptr,
         "Tue, 3 Feb 2009 14:05:09 -0000"},
        {"zero times are missing ones",
         {{PR_CLIENT_SUBMIT_TIME, 0}, {PR_MESSAGE_DELIVERY_TIME, 0}, {PR_CREATION_TIME, kSubmit}},
         nullptr,
         "Tue, 3 Feb 2009 14:05:09 -0000"},
        {"last modification last",
         {{PR_LAST_MODIFICATION_TIME, kSubmit + 2 * kHour}},
         nullptr,
         "Tue, 3 Feb 2009 16:05:09 -0000"},
        {"stored Date when the item has no time",
         {},
         "Date: Mon, 2 Feb 2009 10:00:00 +0100\r\n\r\n",
         "Mon, 2 Feb 2009 10:00:00 +0100"},
        {"stored Date loses to a time of the item",
         {{PR_CREATION_TIME, kSubmit}},
         "Date: Mon, 2 Feb 2009 10:00:00 +0100\r\n\r\n",
         "Tue, 3 Feb 2009 14:05:09 -0000"},
        {"no time at all", {}, nullptr, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = MakeItem("IPM.Note", c.name);
        for (const auto& [tag, value] : c.times) SetProp(m.props, Int(tag, value));
        if (c.storedHeaders) SetProp(m.props, Text(PR_TRANSPORT_MESSAGE_HEADERS_A, c.storedHeaders));
        auto doc = Convert(m);
        EXPECT_EQ(Field(*doc, "Date"), c.date);
        // The leading CRLF counts whole Date fields only, not fields whose names end in Date. It
        // also shows that the stored Date never adds a second one.
        EXPECT_EQ(Count(text, "\r\nDate: "), c.date == std::string("<none>") ? 0u : 1u);
    }
}

// A Message-ID found only in the stored headers becomes the mail's ID and appears exactly once.
TEST_F(ToMimeTest, AnIdOnlyInTheStoredHeadersIsTheMailsId) {
    auto m = MakeItem("IPM.Note", "stored id");
    SetProp(m.props, Text(PR_TRANSPORT_MESSAGE_HEADERS_A, "Message-ID: <kept$1$@local@example.org>\r\n\r\n"));
    EXPECT_EQ(Field(*Convert(m), "Message-ID"), "<kept$1$@local@example.org>");
    EXPECT_EQ(Count(text, "Message-ID:"), 1u);
}

// The document is built by hand instead of through Convert because the calendar is passed as an
// extra, so it is not written for the Python check. The calendar's LF line ends come out as CRLF.
TEST_F(ToMimeTest, ACalendarPartIsTheLastAlternative) {
    auto m = MakeItem("IPM.Schedule.Meeting.Request", "meeting");
    SetProp(m.props, Text(PR_BODY_W, "Please come."));
    Nid nid = backend->AddMessage(inbox, std::move(m));
    opened = OpenThroughProfile(backend);
    MapiMessage message;
    message.Initialize(OpenItem(*opened, *backend, nid));
    MimeExtras extras;
    extras.calendar = CalendarPart{"REQUEST", "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n"};
    Mime::Message doc;
    doc.FromString(ToMimeText(message, opened->session, extras));
    doc.Parse();
    EXPECT_EQ(Type(doc), "multipart/alternative");
    ASSERT_EQ(doc.GetBody().BodyPartCount(), 2u);
    EXPECT_EQ(Type(doc.GetBody().BodyPartAt(0)), "text/plain");
    auto& calendar = doc.GetBody().BodyPartAt(1);
    EXPECT_EQ(Field(calendar, "Content-Type"), "text/calendar; charset=utf-8; method=REQUEST");
    EXPECT_EQ(calendar.GetBody().Decoded(), "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n");
    // Without one, the request is a mail with its text.
    EXPECT_EQ(Type(*Convert(MakeItem("IPM.Schedule.Meeting.Request", "plain request"))), "<none>");
}

// The non-delivery report has no body, so a text is made from its original subject and submit time
// and from each recipient's name, address and supplementary information. Setting
// storeBodiesExpected after Convert still works, because TearDown reads it only at the end.
TEST_F(ToMimeTest, AReportWithoutBodyCarriesItsReportText) {
    auto m = MakeItem("REPORT.IPM.Note.NDR", "Undeliverable: figures");
    SetProp(m.props, Text(PR_ORIGINAL_SUBJECT_W, "figures"));
    SetProp(m.props, Int(PR_ORIGINAL_SUBMIT_TIME, kSubmit));
    PropMap rcpt = Recipient("Nobody", MAPI_TO, "SMTP", "nobody@example.org");
    SetProp(rcpt, Text(PR_SUPPLEMENTARY_INFO_W, "550 5.1.1 user unknown"));
    m.recipients.push_back(rcpt);
    auto doc = Convert(m);
    storeBodiesExpected = false;  // the text is made, not stored
    EXPECT_EQ(Field(*doc, "Content-Type"), "text/plain; charset=utf-8;");
    const std::string body = doc->GetBody().Decoded();
    for (const char* part :
         {"Your message did not reach some or all of the intended recipients.", "Subject: figures",
          "Sent: Tue, 3 Feb 2009 14:05:09 -0000", "Nobody (nobody@example.org)", "550 5.1.1 user unknown"})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;

    // A report with a body of its own keeps it.
    auto read = MakeItem("REPORT.IPM.Note.IPNRN", "Read: figures");
    SetProp(read.props, Text(PR_BODY_W, "Your message was read."));
    EXPECT_EQ(Convert(read)->GetBody().Decoded(), "Your message was read.");
}

// The represented person has a name and an empty address type, so From takes the sender's address
// and no Sender is written.
TEST_F(ToMimeTest, FromHasTheAddressWhenOnlyTheSenderFieldsAreComplete) {
    auto m = MakeItem("IPM.Note", "sender only complete");
    SetSender(m, "Ann", "ann@example.com");
    SetProp(m.props, Text(PR_SENT_REPRESENTING_NAME_W, "Ann"));
    SetProp(m.props, Text(PR_SENT_REPRESENTING_ADDRTYPE_W, ""));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "From"), "Ann <ann@example.com>");
    EXPECT_EQ(Field(*doc, "Sender"), "<none>");
}

TEST_F(ToMimeTest, ALargeStoredHeaderBlockIsCarriedOverToo) {
    // A header block past the size of a property read (a long Received
    // chain) is read through a stream, like a large body.
    std::string block = "Message-ID: <large.1@example.org>\r\nX-Mailer: Outlook\r\n";
    // Received lines are added until the block is strictly larger than kLargeValueLimit.
    while (block.size() <= kLargeValueLimit)
        block += "Received: from relay by relay; Mon, 2 Feb 2009 10:00:00 +0000\r\n";
    block += "\r\n";
    auto m = MakeItem("IPM.Note", "large headers");
    SetProp(m.props, Text(PR_TRANSPORT_MESSAGE_HEADERS_A, block));
    auto doc = Convert(m);
    EXPECT_EQ(Field(*doc, "X-Mailer"), "Outlook");
    EXPECT_EQ(Field(*doc, "Message-ID"), "<large.1@example.org>");
}

}  // namespace
}  // namespace Talvex::MAPI
