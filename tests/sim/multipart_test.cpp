// The streaming multipart parser, fed the way a network delivers bodies.
#include "tools/talvex-sim/multipart.h"

#include "tests/sim/sim_fixture.h"

#include <gtest/gtest.h>

namespace SimTest {
namespace {

using Talvex::Sim::MultipartBoundary;
using Talvex::Sim::MultipartParser;
using Talvex::Sim::PartHeaders;

// One part as the sink saw it: headers from BeginPart, bytes joined from every PartData call, and
// whether EndPart arrived.
struct Part {
    PartHeaders headers;
    std::string content;
    bool ended = false;
};

class Collector : public Talvex::Sim::MultipartSink {
public:
    // Opens a new entry for each part, so PartData and EndPart always act on the most recent one;
    // the content starts empty and ended starts false.
    bool BeginPart(const PartHeaders& h) override {
        parts.push_back({h, "", false});
        return true;
    }
    // Appends rather than assigns, because the parser may hand over one part's bytes in several
    // calls when the body arrives in pieces.
    bool PartData(const char* data, size_t size) override {
        parts.back().content.append(data, size);
        return true;
    }
    bool EndPart() override {
        parts.back().ended = true;
        return true;
    }
    std::vector<Part> parts;
};

// Content that resembles the delimiter without being it.
std::string TrickyContent() {
    std::string s;
    // Every byte value from 0 to 255 appears once, so NUL, CR, LF and high bytes must come through
    // the parser unchanged.
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    // The near misses follow: a bare CRLF plus dashes, CRLF plus dashes plus the first 10 boundary
    // characters, CRLF with a single dash before the full boundary, and a full dash-boundary not
    // preceded by CRLF but followed by a lone CR.
    s += "\r\n--";
    s += "\r\n--" + std::string(kClientBoundary).substr(0, 10);
    s += "\r\n-" + std::string(kClientBoundary);
    s += "--" + std::string(kClientBoundary) + "\r";
    return s;
}

std::vector<Part> ParseInChunks(const std::string& body, size_t chunk, bool* finished) {
    Collector sink;
    MultipartParser parser(kClientBoundary, sink);
    // Feeds pieces of chunk bytes, with a shorter last piece; a 100-byte body at chunk 31 goes in
    // as 31, 31, 31 and 7. Feed's result is ignored here and only Finish is checked.
    for (size_t at = 0; at < body.size(); at += chunk) parser.Feed(body.data() + at, std::min(chunk, body.size() - at));
    *finished = parser.Finish();
    return sink.parts;
}

TEST(MultipartParser, ClientBodyParsesByteForByteAtAnyChunking) {
    const std::string content = TrickyContent();
    const std::string body = MultipartBody(kClientBoundary, content);
    // The first size passes the whole body in one call; the small ones force the delimiter and the
    // near misses to straddle calls.
    for (size_t chunk : {body.size(), size_t(1), size_t(2), size_t(3), size_t(7), size_t(31), size_t(64)}) {
        bool finished = false;
        const auto parts = ParseInChunks(body, chunk, &finished);
        ASSERT_TRUE(finished) << chunk;
        ASSERT_EQ(parts.size(), 2u) << chunk;
        EXPECT_EQ(parts[0].headers.name, "requestId");
        EXPECT_FALSE(parts[0].headers.hasFilename);
        EXPECT_EQ(parts[0].content, "qxrpc32-client-id");
        EXPECT_EQ(parts[1].headers.name, "qxlib32");
        EXPECT_EQ(parts[1].headers.filename, "qxlib32.bin");
        EXPECT_EQ(parts[1].headers.contentType, "application/octet-stream");
        // The default file part written by MultipartBody has three header lines, so all three must
        // be kept as fields.
        EXPECT_EQ(parts[1].headers.fields.size(), 3u);
        EXPECT_TRUE(parts[1].ended);
        EXPECT_EQ(parts[1].content, content) << "chunk " << chunk;
    }
}

TEST(MultipartParser, EverySplitPointGivesTheSameParts) {
    const std::string body = MultipartBody(kClientBoundary, "a\r\nb\r\n--c");
    // The split runs through both ends, so the first or the second Feed is sometimes empty.
    for (size_t split = 0; split <= body.size(); ++split) {
        Collector sink;
        MultipartParser parser(kClientBoundary, sink);
        parser.Feed(body.data(), split);
        parser.Feed(body.data() + split, body.size() - split);
        ASSERT_TRUE(parser.Finish()) << split << parser.Error();
        ASSERT_EQ(sink.parts.size(), 2u) << split;
        EXPECT_EQ(sink.parts[1].content, "a\r\nb\r\n--c") << split;
    }
}

TEST(MultipartParser, EmptyContentAndAttachmentHeader) {
    const std::string header =
        "Content-Disposition: form-data; name=\"C:\\docs\\plan.pdf\"; filename=\"C:\\docs\\plan.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n";
    bool finished = false;
    // Five-byte pieces split the long header line many times; the backslashes in name and filename
    // must come back unchanged.
    const auto parts = ParseInChunks(MultipartBody(kClientBoundary, "", header), 5, &finished);
    ASSERT_TRUE(finished);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].headers.filename, "C:\\docs\\plan.pdf");
    EXPECT_EQ(parts[1].headers.contentType, "application/pdf");
    EXPECT_EQ(parts[1].content, "");
}

TEST(MultipartParser, PreambleEpiloguePaddingAndFolding) {
    const std::string b = "xyz";
    const std::string body =
        "preamble text\r\n--xyz  \r\nContent-Disposition: form-data;\r\n name=\"f\"; filename=\"a.txt\"\r\n\r\n"
        "data\r\n--xyz--\r\nepilogue --xyz";
    Collector sink;
    MultipartParser parser(b, sink);
    EXPECT_TRUE(parser.Feed(body.data(), body.size()));
    ASSERT_TRUE(parser.Finish()) << parser.Error();
    ASSERT_EQ(sink.parts.size(), 1u);
    EXPECT_EQ(sink.parts[0].headers.filename, "a.txt");
    EXPECT_EQ(sink.parts[0].content, "data");
}

TEST(MultipartParser, TruncatedBodiesNeverFinish) {
    const std::string body = MultipartBody(kClientBoundary, TrickyContent());
    // The body ends with the close delimiter and a CRLF; only cuts that stop before the two dashes
    // are complete count as truncated, so the loop stops two bytes short.
    const size_t complete = body.size() - 2;  // the final CRLF is optional
    for (size_t cut = 0; cut < complete; ++cut) {
        Collector sink;
        MultipartParser parser(kClientBoundary, sink);
        parser.Feed(body.data(), cut);
        EXPECT_FALSE(parser.Finish()) << cut;
    }
}

TEST(MultipartParser, MalformedBodiesFail) {
    // The header value runs 10 bytes past the limit and has no line end, so the parser must reject
    // it on size rather than wait for more input.
    const std::string longHeader = "--B\r\nX-Long: " + std::string(MultipartParser::kMaxHeaderBytes + 10, 'a');
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"no delimiter", "just bytes"},
        {"garbage after delimiter", "--Bxx\r\n\r\ndata\r\n--B--"},
        {"header without colon", "--B\r\nno colon here\r\n\r\ndata\r\n--B--"},
        {"not form-data", "--B\r\nContent-Disposition: attachment; filename=\"a\"\r\n\r\nd\r\n--B--"},
        {"header too long", longHeader},
        {"continuation first", "--B\r\n folded\r\n\r\nd\r\n--B--"},
    };
    for (const Case& c : cases) {
        Collector sink;
        MultipartParser parser("B", sink);
        parser.Feed(c.body.data(), c.body.size());
        // Each case must fail at Finish and leave a non-empty message.
        EXPECT_FALSE(parser.Finish()) << c.what;
        EXPECT_FALSE(parser.Error().empty()) << c.what;
    }
}

TEST(MultipartParser, BoundaryFromContentType) {
    struct Case {
        const char* type;
        const char* boundary;
    } cases[] = {
        {"multipart/form-data; boundary=--B-00=_0K1a3b$%Zz0Qq0Ww0Ee0", "--B-00=_0K1a3b$%Zz0Qq0Ww0Ee0"},
        {"Multipart/Form-Data; charset=utf-8; boundary=\"quoted;value\"", "quoted;value"},
        {"multipart/form-data; boundary=abc ; x=y", "abc"},
        {"multipart/form-data", ""},
        {"multipart/mixed; boundary=abc", ""},
        {"text/plain; boundary=abc", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MultipartBoundary(c.type), c.boundary) << c.type;
}

}  // namespace
}  // namespace SimTest
