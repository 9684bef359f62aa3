/*
 * Unit tests for the upload helpers. They check boundary layout and determinism, the declared body
 * length and part headers, how CopyInBlocks splits content at carriage returns, and how
 * ParseUploadAnswer pulls a token out of a server reply.
 */
#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "rpc/upload.h"

namespace Talvex::Rpc {
namespace {

TEST(Upload, BoundaryShape) {
    // 36*36*36*35+1 has base-36 digits 1,0,0,Z when read least significant first, which gives the
    // "100Z" checked below.
    const std::string b = MakeBoundary(36 * 36 * 36 * 35 + 1, 1);
    // 28 characters are an 8-character prefix, 4 counter digits and four groups of 4 characters.
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(b.substr(0, 8), "--B-00=_");
    EXPECT_EQ(b.substr(8, 4), "100Z");  // base 36, least significant digit first
    for (int group = 0; group < 4; ++group) EXPECT_EQ(b[12 + group * 4 + 3], '0') << b;
    // The same arguments give the same boundary, and changing the second argument changes only the
    // part after the counter.
    EXPECT_EQ(b, MakeBoundary(36 * 36 * 36 * 35 + 1, 1));
    EXPECT_NE(b.substr(12), MakeBoundary(36 * 36 * 36 * 35 + 1, 2).substr(12));
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$%";
    EXPECT_EQ(b.substr(12).find_first_not_of(alphabet), std::string::npos);
}

TEST(Upload, DeclaredLength) {
    EXPECT_EQ(kDefaultPartHeader.size(), 149u);
    EXPECT_EQ(kRequestIdPart.size(), 71u);
    // A body with no content still declares 320 bytes of framing, and content adds exactly its own
    // length on top of that.
    EXPECT_EQ(UploadBodyLength(28, kDefaultPartHeader.size(), 0), 320u);
    EXPECT_EQ(UploadBodyLength(28, kDefaultPartHeader.size(), 1048576), 1048576u + 320u);
    EXPECT_EQ(AttachmentPartHeader("a.png", "image", "png"),
              "Content-Disposition: form-data; name=\"a.png\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n");
}

// A name from a stored item cannot end the quoted value or the header line.
TEST(Upload, AttachmentNamesCannotWriteTheHeader) {
    EXPECT_EQ(AttachmentPartHeader("a\"b\r\nContent-Type: text/html\r\n\r\nx\x01.txt", "text", "plain"),
              "Content-Disposition: form-data; name=\"a_b__Content-Type: text/html____x_.txt\"; "
              "filename=\"a_b__Content-Type: text/html____x_.txt\"\r\nContent-Type: text/plain\r\n\r\n");
    // Windows paths keep their backslashes; the server reads quoted values to the next quote.
    EXPECT_EQ(AttachmentPartHeader("C:\\x\\r\u00e9sum\u00e9.doc", "application", "msword"),
              "Content-Disposition: form-data; name=\"C:\\x\\r\u00e9sum\u00e9.doc\"; "
              "filename=\"C:\\x\\r\u00e9sum\u00e9.doc\"\r\n"
              "Content-Type: application/msword\r\n\r\n");
}

// A full block that would end in '\r' is cut one byte short, so the '\r' starts the next block and
// a CRLF is never split across blocks.
TEST(Upload, FullBlocksNeverEndOnACarriageReturn) {
    struct Case {
        std::string content;
        std::vector<size_t> blocks;
    };
    std::string crAtEnd(kUploadBlock, 'x');
    crAtEnd.back() = '\r';
    std::string crlfAcross = crAtEnd + "\nrest";
    // "small\r" is not a full block, so it stays as one block of 6; crlfAcross leaves "\r\nrest",
    // which makes a second block of 6.
    const Case cases[] = {
        {"", {}},
        {"small\r", {6}},
        {crAtEnd, {kUploadBlock - 1, 1}},
        {crlfAcross, {kUploadBlock - 1, 6}},
        {std::string(2 * kUploadBlock + 3, 'y'), {kUploadBlock, kUploadBlock, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        MemoryStream in(c.content);
        TempStream out;
        std::vector<size_t> blocks;
        ASSERT_TRUE(CopyInBlocks(in, out, &blocks));
        EXPECT_EQ(blocks, c.blocks);
        ASSERT_EQ(out.Size(), c.content.size());
        ASSERT_TRUE(out.Rewind());
        // One spare byte lets the check see if the copy holds more than the original.
        std::string copy(c.content.size() + 1, '\0');
        size_t got = 0;
        // Reading stops on 0 (end of data) or on SIZE_MAX.
        for (size_t n; (n = out.Read(copy.data() + got, copy.size() - got)) != 0 && n != SIZE_MAX;) got += n;
        copy.resize(got);
        EXPECT_TRUE(copy == c.content);
    }
}

// The token is the third, quoted field; a missing closing quote is still accepted, but an empty or
// missing field gives no token.
TEST(Upload, AnswerParsing) {
    struct Case {
        const char* answer;
        std::optional<std::string> token;
    } cases[] = {
        {"200,'null','3f2a-11:9b0c'", "3f2a-11:9b0c"},
        {"200,'null','tok'\n", "tok"},
        {"200,'null','unterminated", "unterminated"},
        {"200,'null',", std::nullopt},
        {"200,'null','", std::nullopt},
        {"413 too large", std::nullopt},
        {"", std::nullopt},
        {"<html>500</html>", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseUploadAnswer(c.answer).token, c.token) << c.answer;
    // Bare "\n" becomes "\r\n", and an existing "\r\n" is left as it is.
    EXPECT_EQ(ParseUploadAnswer("a\nb\r\nc").text, "a\r\nb\r\nc");
    // Without commas, a 401 answer throws AuthExpired instead of returning.
    EXPECT_THROW(ParseUploadAnswer("401 authtoken expired"), TalvexServiceException::AuthExpired);
    // With two commas the answer is a token, whatever else it says.
    EXPECT_NO_THROW(ParseUploadAnswer("401,authtoken expired,'x'"));
}

}  // namespace
}  // namespace Talvex::Rpc
