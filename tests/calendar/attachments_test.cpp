/*
 * Tests attachment extraction: ExtractAttachments walks the parts of an invite's multipart/mixed
 * MIME message, turns each attachment part into a CalendarAttachment with a form-data part header
 * and decoded content, and appends it to the invite. The item overload does the same for each
 * invite of a calendar item, and ContentTypeOf reads a message's type in lower case without adding
 * a header.
 */
#include "calendar/attachments.h"

#include <gtest/gtest.h>

#include <string>

namespace Talvex::Mail {
namespace {

// Rewinds first, so content already read can be read again; the loop ends when Read returns 0 or
// SIZE_MAX.
std::string ReadAll(Rpc::ByteStream& stream) {
    stream.Rewind();
    std::string out;
    char buffer[4096];
    for (size_t n; (n = stream.Read(buffer, sizeof buffer)) > 0 && n != SIZE_MAX;) out.append(buffer, n);
    return out;
}

void Load(Invite& invite, const std::string& text) {
    invite.mime.FromString(text);
    invite.mime.Parse();
}

// Five parts: a plain body without disposition, a base64 PDF attachment, a quoted-printable part
// whose disposition is in capitals, an inline image with a file name, and an 8bit attachment
// without a content type.
const char* kMixed =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "The body, not an attachment.\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Disposition: ATTACHMENT\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=C3=A9 =3D ok\r\n"
    "--b1\r\n"
    "Content-Type: image/png\r\n"
    "Content-Disposition: inline; filename=\"logo.png\"\r\n"
    "\r\n"
    "PNG\r\n"
    "--b1\r\n"
    "Content-Disposition: attachment; filename=\"notes\"\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "as it is\r\n"
    "--b1--\r\n";

TEST(Attachments, TakenFromAMixedMessage) {
    Invite invite;
    Load(invite, kMixed);
    const auto added = ExtractAttachments(invite);
    // 3 of the 5 parts: the body and the inline image are not taken, and the returned pointers are
    // the same objects stored on the invite.
    ASSERT_EQ(added.size(), 3u);
    ASSERT_EQ(invite.attachments.size(), 3u);
    EXPECT_EQ(invite.attachments[0], added[0]);

    EXPECT_EQ(added[0]->fileName, "report.pdf");
    EXPECT_EQ(added[0]->partHeader,
              "Content-Disposition: form-data; name=\"report.pdf\"; filename=\"report.pdf\"\r\n"
              "Content-Type: application/pdf\r\n\r\n");
    EXPECT_EQ(ReadAll(*added[0]->content), "%PDF-1.4\n");
    EXPECT_EQ(added[0]->size, 9u);
    // Extraction does not upload, so uploadId is still empty.
    EXPECT_TRUE(added[0]->uploadId.empty());

    // Without a file name: named by its index among the parts.
    EXPECT_EQ(added[1]->fileName, "attachment-2");
    EXPECT_EQ(ReadAll(*added[1]->content), "caf\xC3\xA9 = ok");
    // Without a content type: text/plain, the MIME default.
    EXPECT_EQ(added[2]->fileName, "notes");
    EXPECT_NE(added[2]->partHeader.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(ReadAll(*added[2]->content), "as it is");
}

TEST(Attachments, OnlyFromMultipartMixed) {
    for (const char* type : {"text/plain", "multipart/alternative", "text/calendar"}) {
        Invite invite;
        std::string text = kMixed;
        // 15 is the length of "multipart/mixed", so the whole type is swapped while the boundary
        // and parts stay the same.
        text.replace(text.find("multipart/mixed"), 15, type);
        Load(invite, text);
        EXPECT_TRUE(ExtractAttachments(invite).empty()) << type;
    }
    Invite empty;
    EXPECT_TRUE(ExtractAttachments(empty).empty());
    EXPECT_EQ(ContentTypeOf(empty.mime), "text/plain");
}

TEST(Attachments, EveryInviteOfAnItemInOrder) {
    CalendarItem item;
    Load(*item.defaultInvite, kMixed);
    Load(item.AddException(), kMixed);
    item.AddException();
    Load(item.AddCancellation(), kMixed);
    // The three loaded invites give 3 each, 9 in all; the exception added without a message
    // contributes none.
    const auto added = ExtractAttachments(item);
    EXPECT_EQ(added.size(), 9u);
    EXPECT_EQ(item.Attachments(), added);
    EXPECT_EQ(item.exceptions[0]->attachments.size(), 3u);
    EXPECT_TRUE(item.exceptions[1]->attachments.empty());
}

TEST(Attachments, ContentTypeIsCompared) {
    Invite invite;
    Load(invite, "Content-Type: Text/Calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n");
    EXPECT_EQ(ContentTypeOf(invite.mime), "text/calendar");
    // Reading it does not add a field.
    Invite bare;
    ContentTypeOf(bare.mime);
    EXPECT_FALSE(bare.mime.GetHeaders().HasField("Content-Type"));
}

}  // namespace
}  // namespace Talvex::Mail
