/*
 * Tests the MIME entity tree: assembling messages and parts to text, parsing text back into nested
 * parts, and how bodies hold content. Assembly is checked for field order, generated boundaries,
 * base64 line layout and message/rfc822 bodies. Parsing is checked for preamble, epilogue, nested
 * multiparts and decoded content, and an unchanged parse must reassemble byte for byte. A change
 * deep in the tree must mark only its ancestors modified. Buffer addresses and the heap counters
 * from alloc_count.h show that content is moved into bodies, not copied.
 */
#include <gtest/gtest.h>

#include "alloc_count.h"
#include "mime/mimepp.h"

namespace Talvex::Mime {
namespace {

// Builds a 7bit part with the given content type and moves the body bytes in. The `unique_ptr` is
// meant to be handed to `AddBodyPart`.
std::unique_ptr<BodyPart> TextPart(const char* type, std::string body) {
    auto part = std::make_unique<BodyPart>();
    part->GetHeaders().ContentType().SetText(type);
    part->GetHeaders().ContentTransferEncoding().SetText("7bit");
    part->GetBody().SetBytes(std::move(body));
    return part;
}

TEST(Entity, AssemblesMultipartInFieldOrder) {
    Message m;
    Headers& h = m.GetHeaders();
    h.FieldBody("MIME-Version").SetText("1.0");
    h.From().AddMailbox("Ann", "ann", "example.com");
    h.Subject().SetText("Hi");
    h.ContentType().SetText("multipart/alternative");
    h.ContentType().SetBoundary("BOUND");
    m.GetBody().AddBodyPart(TextPart("text/plain; charset=utf-8;", "plain"));
    m.GetBody().AddBodyPart(TextPart("text/html; charset=utf-8;", "<p>html</p>"));
    m.Assemble();
    // Fields appear in the order they were set, and the boundary becomes a Content-Type parameter.
    // Each part's body ends with CR LF before the next delimiter, and "--BOUND--" closes the body.
    EXPECT_EQ(m.AsString(),
              "MIME-Version: 1.0\r\n"
              "From: Ann <ann@example.com>\r\n"
              "Subject: Hi\r\n"
              "Content-Type: multipart/alternative; boundary=BOUND\r\n"
              "\r\n"
              "--BOUND\r\n"
              "Content-Type: text/plain; charset=utf-8;\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "plain\r\n"
              "--BOUND\r\n"
              "Content-Type: text/html; charset=utf-8;\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "<p>html</p>\r\n"
              "--BOUND--\r\n");
}

// Assemble writes a generated boundary into the Content-Type. Only its first 25 characters are
// compared, and the closing delimiter must use that same boundary.
TEST(Entity, MultipartWithoutBoundaryGetsOne) {
    Message m;
    m.GetHeaders().ContentType().SetText("multipart/mixed");
    m.GetBody().AddBodyPart(TextPart("text/plain", "x"));
    m.Assemble();
    const std::string boundary = m.GetHeaders().ContentType().Boundary();
    EXPECT_EQ(boundary.substr(0, 25), "------------Boundary-00=_");
    EXPECT_NE(m.AsString().find("\r\n--" + boundary + "--\r\n"), std::string::npos);
}

TEST(Entity, Base64ContentIsEncodedIntoTheOutputAndNotCopiedOnSet) {
    std::string data(100, '\x01');
    data.reserve(4096);  // a heap buffer whose address survives a move
    // The reserve pushes the string onto the heap, so comparing this address after the move shows
    // whether the bytes were copied.
    const char* buffer = data.data();
    BodyPart part;
    part.GetHeaders().ContentType().SetText("application/octet-stream");
    part.GetHeaders().ContentTransferEncoding().SetText("base64");
    part.GetBody().SetContent(std::move(data), TransferEncoding::kBase64);
    EXPECT_EQ(part.GetBody().Bytes().data(), buffer);
    part.Assemble();
    const std::string& text = part.AsString();
    const std::string body = text.substr(text.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, Base64::Encode(std::string(100, '\x01')));
    // 100 bytes encode to 136 characters: a line of 72, CR LF, then 64 and a final CR LF, 140
    // bytes in all.
    EXPECT_EQ(body.find("\r\n"), 72u);
    EXPECT_EQ(body.size(), 72u + 2 + 64 + 2);
    EXPECT_EQ(part.GetBody().Decoded(), std::string(100, '\x01'));
}

// Attachments moved in are encoded straight into the document: assembling
// allocates the document (reserved once) and nothing of the attachments'
// size besides it.
TEST(Entity, AssemblingLargeAttachmentsAllocatesOnlyTheDocument) {
    Message m;
    m.GetHeaders().ContentType().SetText("multipart/mixed");
    size_t rawTotal = 0;
    for (int i = 0; i < 3; ++i) {
        auto part = std::make_unique<BodyPart>();
        part->GetHeaders().ContentTransferEncoding().SetText("base64");
        // Each part holds 2 << 20 bytes (2 MiB). Base64 grows that by 4/3 plus line breaks, which
        // is why the document exceeds `rawTotal * 4 / 3`.
        std::string data(2 << 20, static_cast<char>('a' + i));
        rawTotal += data.size();
        part->GetBody().SetContent(std::move(data), TransferEncoding::kBase64);
        m.GetBody().AddBodyPart(std::move(part));
    }
    const size_t before = Testing::LiveHeapBytes();
    Testing::ResetPeak();
    m.Assemble();
    const size_t document = m.AsString().size();
    EXPECT_GT(document, rawTotal * 4 / 3);
    // The peak is measured from the live size before `Assemble`. Encoding even one attachment into
    // a separate buffer would add about 2.8 MB, far beyond the 64 KiB margin.
    EXPECT_LT(Testing::PeakHeapBytes() - before, document + (64 << 10));
    EXPECT_EQ(m.GetBody().BodyPartAt(2).GetBody().Decoded(), std::string(2 << 20, 'c'));
}

TEST(Entity, ParsesNestedStructures) {
    // The input has a quoted outer and an unquoted inner boundary, a preamble and epilogue, a
    // message/rfc822 part, a delimiter line padded with a trailing space, and a quoted filename
    // containing a space.
    const std::string doc =
        "From: a@b.c\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
        "\r\n"
        "preamble\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n"
        "\r\n"
        "--inner\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "caf=C3=A9\r\n"
        "--inner--\r\n"
        "--outer\r\n"
        "Content-Type: message/rfc822\r\n"
        "\r\n"
        "Subject: inside\r\n"
        "\r\n"
        "nested body\r\n"
        "--outer \r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"a b.bin\"\r\n"
        "\r\n"
        "AAEC\r\n"
        "--outer--\r\n"
        "epilogue\r\n";
    Message m;
    m.FromString(doc);
    m.Parse();
    const Body& body = m.GetBody();
    // Three top-level parts: the inner alternative closes before the next outer delimiter and does
    // not count here.
    ASSERT_EQ(body.BodyPartCount(), 3u);
    EXPECT_EQ(body.Preamble(), "preamble\r\n");
    EXPECT_EQ(body.Epilogue(), "epilogue\r\n");
    const Body& alt = body.BodyPartAt(0).GetBody();
    ASSERT_EQ(alt.BodyPartCount(), 1u);
    // The quoted-printable content decodes to raw UTF-8 bytes.
    EXPECT_EQ(alt.BodyPartAt(0).GetBody().Decoded(), "caf\xC3\xA9");
    // The message/rfc822 body is parsed into a nested `Message`.
    const Message* nested = body.BodyPartAt(1).GetBody().GetMessage();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(const_cast<Message*>(nested)->GetHeaders().Subject().AsString(), "inside");
    // The nested body excludes the CR LF that precedes the next delimiter.
    EXPECT_EQ(nested->GetBody().Bytes(), "nested body");
    BodyPart& att = body.BodyPartAt(2);
    EXPECT_EQ(att.GetHeaders().ContentDisposition().Filename(), "a b.bin");
    // "AAEC" decodes to the three bytes 00 01 02.
    EXPECT_EQ(att.GetBody().Decoded(), std::string("\x00\x01\x02", 3));

    // Unchanged, the document assembles to exactly what was parsed.
    m.Assemble();
    // Preamble, epilogue, quoting and the padded delimiter all come back unchanged.
    EXPECT_EQ(m.AsString(), doc);
    // A change deep inside marks the ancestors modified and regenerates only
    // what is needed; the rest keeps its text.
    EXPECT_FALSE(m.IsModified());
    // Changing a field in the third part marks that part and the message modified, while the first
    // part stays unmodified.
    att.GetHeaders().ContentDisposition().SetFilename("renamed.bin");
    EXPECT_TRUE(m.IsModified());
    EXPECT_TRUE(att.IsModified());
    EXPECT_FALSE(body.BodyPartAt(0).IsModified());
    m.Assemble();
    std::string expected = doc;
    // 18 is the length of `filename="a b.bin"`. The new name has no space, so it is written
    // without quotes.
    expected.replace(expected.find("filename=\"a b.bin\""), 18, "filename=renamed.bin");
    // 10 is the length of "--outer \r\n". The regenerated outer body writes its delimiters without
    // the padding.
    expected.replace(expected.find("--outer \r\n"), 10, "--outer\r\n");  // padding is not kept
    EXPECT_EQ(m.AsString(), expected);
}

TEST(Entity, NestedMessageAssemblesInside) {
    auto inner = std::make_unique<Message>();
    inner->GetHeaders().Subject().SetText("inner");
    inner->GetBody().SetBytes("hello");
    BodyPart part;
    part.GetHeaders().ContentType().SetText("message/rfc822; charset=utf-7;");
    part.GetHeaders().ContentDisposition().SetText("attachment");
    part.GetHeaders().ContentDisposition().SetFilename("Fwd: inner");
    part.GetBody().SetMessage(std::move(inner));
    part.Assemble();
    // Content-Type text is kept as given, a filename with ": " is quoted, and the nested message
    // is written right after the blank line, with no CR LF added after "hello".
    EXPECT_EQ(part.AsString(),
              "Content-Type: message/rfc822; charset=utf-7;\r\n"
              "Content-Disposition: attachment; filename=\"Fwd: inner\"\r\n"
              "\r\n"
              "Subject: inner\r\n"
              "\r\n"
              "hello");
}

// A single text part becomes the message's own content: the body moves
// over with its bytes, not a copy of them.
TEST(Entity, BodyContentMovesBetweenEntities) {
    std::string text(10000, 'q');
    const char* buffer = text.data();
    BodyPart part;
    part.GetBody().SetContent(std::move(text), TransferEncoding::kQuotedPrintable);
    Message m;
    m.GetHeaders().ContentTransferEncoding().SetText("quoted-printable");
    m.GetBody().TakeFrom(part.GetBody());
    // `TakeFrom` moves the buffer itself: same address in the target and an empty source.
    EXPECT_EQ(m.GetBody().Bytes().data(), buffer);
    EXPECT_TRUE(part.GetBody().Bytes().empty());
    m.Assemble();
    EXPECT_EQ(m.GetBody().Decoded(), std::string(10000, 'q'));
    // A run of 10000 'q' is broken by soft breaks, so "qqq=" ends a line.
    EXPECT_NE(m.AsString().find("qqq=\r\nqqq"), std::string::npos);
}

// A header block with no blank line and no final CR LF still yields both fields and an empty body.
TEST(Entity, HeaderBlockOnly) {
    Message m;
    m.FromString("Subject: only headers\r\nX-A: 1");
    m.Parse();
    EXPECT_EQ(m.GetHeaders().FieldCount(), 2u);
    // The field lookup finds "X-A" through the lower-case name "x-a".
    EXPECT_EQ(m.GetHeaders().FieldBody("x-a").AsString(), "1");
    EXPECT_TRUE(m.GetBody().Bytes().empty());
}

TEST(Entity, CloneIsDeepAndIndependent) {
    Message m;
    m.GetHeaders().Subject().SetText("original");
    m.GetHeaders().ContentType().SetText("multipart/mixed; boundary=b");
    m.GetBody().AddBodyPart(TextPart("text/plain", "part"));
    // `Clone`'s result is released and cast to `Message` to reach its message members.
    auto copy = std::unique_ptr<Message>(static_cast<Message*>(m.Clone().release()));
    copy->GetHeaders().Subject().SetText("changed");
    // Changing the copy's subject and part body must leave the original's text untouched.
    copy->GetBody().BodyPartAt(0).GetBody().SetBytes("other");
    m.Assemble();
    copy->Assemble();
    EXPECT_NE(m.AsString().find("original"), std::string::npos);
    EXPECT_NE(m.AsString().find("\r\npart\r\n"), std::string::npos);
    EXPECT_NE(copy->AsString().find("changed"), std::string::npos);
    EXPECT_NE(copy->AsString().find("\r\nother\r\n"), std::string::npos);
}

}  // namespace
}  // namespace Talvex::Mime
