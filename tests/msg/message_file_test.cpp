// .msg files written from messages of the in-memory store, read back by two
// independent readers: msgconvert (turns the file into MIME) and olefile
// (lists storages and streams and checks the property streams against them).
#include "platform/msg/message_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/rtf/compressed_rtf.h"
#include "platform/text/utf16.h"
#include "tests/msg/readers.h"
#include "tests/msg/sample_messages.h"

namespace Talvex::Platform::Msg {
namespace {

namespace M = Talvex::Platform::Mapi;
using Readers::Crc32;
using Readers::ListWithOlefile;
using Readers::OleListing;
using Readers::TempDir;
using Samples::SampleAttachment;
using Samples::SampleMessage;

std::string Address(const std::string& name, const std::string& address) { return name + " <" + address + ">"; }

// A set generatedSize takes precedence over bytes, so large contents are produced from
// Samples::GeneratedBytes at each comparison instead of being kept in the sample.
std::string AttachmentBytes(const SampleAttachment& a) {
    return a.generatedSize ? Samples::GeneratedBytes(a.generatedSize) : a.bytes;
}

// What msgconvert must show of `sample`.
void ExpectMime(const nlohmann::json& mime, const SampleMessage& sample) {
    EXPECT_EQ(mime["subject"], sample.subject);
    EXPECT_EQ(mime["from"], Address(sample.senderName, sample.senderAddress));
    std::string to, cc;
    for (const auto& r : sample.recipients) {
        std::string& list = r.type == M::MAPI_CC ? cc : to;
        list += (list.empty() ? "" : ", ") + Address(r.name, r.address);
    }
    EXPECT_EQ(mime["to"], to);
    EXPECT_EQ(mime["cc"], cc);
    // The body is compared only when the sample has one, because the RTF case clears it and the
    // reader's text then comes from the RTF.
    if (!sample.body.empty()) {
        EXPECT_EQ(mime["text"], sample.body);
    }
    // The text converted from RTF may carry more than the sample's words, so only containment is
    // checked.
    if (!sample.rtfText.empty()) {
        ASSERT_TRUE(mime["text"].is_string());
        EXPECT_NE(mime["text"].get<std::string>().find(sample.rtfText), std::string::npos) << mime["text"];
    }
    if (!sample.html.empty()) {
        EXPECT_EQ(mime["html"], sample.html);
    }
    // Two counters walk the reader's file attachments and embedded messages separately, in sample
    // order. An embedded attachment is matched by the inner message's subject, which the cases set
    // equal to its fileName.
    size_t files = 0, messages = 0;
    for (const SampleAttachment& a : sample.attachments) {
        if (a.embedded) {
            // Asserting first stops the loop before indexing past the end of a shorter array.
            ASSERT_LT(messages, mime["messages"].size()) << a.fileName;
            EXPECT_EQ(mime["messages"][messages]["subject"], a.fileName);
            ++messages;
            continue;
        }
        ASSERT_LT(files, mime["attachments"].size()) << a.fileName;
        const auto& got = mime["attachments"][files++];
        std::string bytes = AttachmentBytes(a);
        EXPECT_EQ(got["name"], a.fileName);
        EXPECT_EQ(got["size"], bytes.size()) << a.fileName;
        EXPECT_EQ(got["crc"], Crc32(bytes)) << a.fileName;
    }
    // The final counts catch extra entries the reader reports beyond those the sample has.
    EXPECT_EQ(mime["attachments"].size(), files);
    EXPECT_EQ(mime["messages"].size(), messages);
}

// What olefile must list of `sample` under `prefix` (a storage path ending in
// "/", or "" for the root).
void ExpectLayout(OleListing& listing, const SampleMessage& sample, const std::string& prefix) {
    // Looks up a stream under the prefix. On a miss it records the failure and returns a shared,
    // default-constructed placeholder, so the comparison that follows still runs without touching
    // a missing entry.
    auto stream = [&](const std::string& name) -> Readers::OleEntry& {
        auto it = listing.entries.find(prefix + name);
        static Readers::OleEntry missing;
        if (it == listing.entries.end() || !it->second.stream) {
            ADD_FAILURE() << "no stream " << prefix + name;
            return missing;
        }
        return it->second;
    };
    // The subject stream must hold exactly the subject as UTF-16LE, with no terminating NUL
    // counted in its size.
    EXPECT_EQ(stream("__substg1.0_0037001F").size, Utf8ToUtf16Le(sample.subject).size());
    EXPECT_EQ(stream("__substg1.0_0037001F").crc, Crc32(Utf8ToUtf16Le(sample.subject)));
    // The plain body is compared as UTF-16LE; the HTML and the already compressed RTF are compared
    // as raw bytes. Empty entries are skipped because the sample does not have them.
    const std::pair<std::string, std::string> bodies[] = {{"__substg1.0_1000001F", Utf8ToUtf16Le(sample.body)},
                                                          {"__substg1.0_10130102", sample.html},
                                                          {"__substg1.0_10090102", sample.rtf}};
    for (const auto& [name, bytes] : bodies) {
        if (!bytes.empty()) {
            EXPECT_EQ(stream(name).crc, Crc32(bytes)) << name;
        }
    }
    for (size_t i = 0; i < sample.recipients.size(); ++i) {
        char storage[40];
        // Sub-storages are numbered by position as eight uppercase hex digits, e.g. index 10 gives
        // "__recip_version1.0_#0000000A/".
        std::snprintf(storage, sizeof storage, "__recip_version1.0_#%08zX/", i);
        const auto& r = sample.recipients[i];
        EXPECT_EQ(stream(storage + std::string("__substg1.0_3003001F")).crc, Crc32(Utf8ToUtf16Le(r.address)));
        EXPECT_EQ(stream(storage + std::string("__substg1.0_3001001F")).crc, Crc32(Utf8ToUtf16Le(r.name)));
    }
    for (size_t i = 0; i < sample.attachments.size(); ++i) {
        char storage[40];
        std::snprintf(storage, sizeof storage, "__attach_version1.0_#%08zX/", i);
        const SampleAttachment& a = sample.attachments[i];
        // An embedded message is checked recursively under its own storage inside the attachment.
        // Without an embeddedSample it is compared against an empty sample.
        if (a.embedded) {
            ExpectLayout(listing, a.embeddedSample ? *a.embeddedSample : SampleMessage{},
                         prefix + storage + "__substg1.0_3701000D/");
            continue;
        }
        std::string bytes = AttachmentBytes(a);
        EXPECT_EQ(stream(storage + std::string("__substg1.0_37010102")).size, bytes.size());
        EXPECT_EQ(stream(storage + std::string("__substg1.0_37010102")).crc, Crc32(bytes));
    }
    // Counts only storages directly under the prefix: the name starts with the prefix and has no
    // further '/'. The expected count is one storage per recipient and per attachment, plus one
    // more only at the root.
    size_t storages = 0;
    for (const auto& [name, e] : listing.entries)
        if (!e.stream && name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) ++storages;
    EXPECT_EQ(storages, sample.recipients.size() + sample.attachments.size() + (prefix.empty() ? 1 : 0)) << prefix;
}

SampleAttachment File(std::string name, std::string mimeType, std::string bytes) {
    SampleAttachment a;
    a.fileName = std::move(name);
    a.mimeType = std::move(mimeType);
    a.bytes = std::move(bytes);
    return a;
}

SampleMessage Plain() {
    SampleMessage s;
    // The literal is split so that the 'b' after "\xC3\x9C" is not read as a further hex digit of
    // the escape.
    s.subject =
        "Quarterly report \xC3\x9C"
        "bersicht f\xC3\xBCr M\xC3\xA4rz";
    s.senderName = "Alice Example";
    s.senderAddress = "alice@example.com";
    // Two To recipients and one CC exercise both lists and the ", " separator.
    s.recipients = {{"Bob Builder", "bob@example.com", M::MAPI_TO},
                    {"Carol", "carol@example.org", M::MAPI_TO},
                    {"Dan", "dan@example.net", M::MAPI_CC}};
    s.body = "Hello Bob,\r\nthe numbers are in.\r\n";
    return s;
}

struct Case {
    std::string name;
    SampleMessage sample;
};

// Each case's name serves both as the test's suffix and as the .msg file name.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"plain", Plain()});

    SampleMessage html = Plain();
    html.subject = "HTML newsletter";
    html.html = "<html><body><p>Hello <b>Bob</b>,</p><p>the numbers are in.</p></body></html>";
    cases.push_back({"html", html});

    SampleMessage rtf = Plain();
    rtf.subject = "RTF memo";
    rtf.body.clear();  // the store gives the text of the RTF as the body
    rtf.rtfText = "Hello Bob.";
    rtf.rtf = Rtf::CompressLzfu("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Hello \\b Bob\\b0 .\\par}");
    cases.push_back({"rtf", rtf});

    SampleMessage attachments = Plain();
    attachments.subject = "Files";
    // Covers a small text file, an empty one, and binary contents of 70000 and 4096 bytes.
    attachments.attachments = {File("notes.txt", "text/plain", "three\nsmall\nlines\n"),
                               File("empty.dat", "application/octet-stream", ""),
                               File("picture.png", "image/png", Samples::GeneratedBytes(70000)),
                               File("edge.bin", "application/octet-stream", Samples::GeneratedBytes(4096))};
    cases.push_back({"attachments", attachments});

    SampleMessage inner = Plain();
    inner.subject = "Forwarded original";
    inner.senderName = "Erin";
    inner.senderAddress = "erin@example.com";
    inner.recipients = {{"Frank", "frank@example.com", M::MAPI_TO}};
    inner.attachments = {File("inner.csv", "text/csv", "a,b\n1,2\n")};
    SampleMessage embedded = Plain();
    embedded.subject = "Fw: Forwarded original";
    SampleAttachment attached;
    attached.fileName = inner.subject;
    // The embedded message is built from the inner sample, and that same sample is kept so both
    // readers' results can be checked against it.
    attached.embedded = std::make_shared<M::MessageData>(Samples::Build(inner));
    attached.embeddedSample = std::make_shared<SampleMessage>(inner);
    embedded.attachments = {File("cover.txt", "text/plain", "see below"), attached};
    cases.push_back({"embedded", embedded});

    SampleMessage big = Plain();
    big.subject = "Big attachment";
    SampleAttachment large;
    large.fileName = "archive.zip";
    large.mimeType = "application/zip";
    // The size is 30 MB plus 17 bytes, so it is not a multiple of 1024.
    large.generatedSize = 30 * 1024 * 1024 + 17;
    big.attachments = {large};
    cases.push_back({"big", big});
    return cases;
}

class MessageFile : public ::testing::TestWithParam<Case> {};

// Writes the opened message, then checks the file with olefile for its layout and stream contents
// and with msgconvert for what a mail reader sees.
TEST_P(MessageFile, ReadsBackWithMsgconvertAndOlefile) {
    const SampleMessage& sample = GetParam().sample;
    Samples::OpenedMessage opened = Samples::Open(Samples::Build(sample));
    ASSERT_TRUE(opened.message);
    TempDir dir;
    const std::string path = dir.File(GetParam().name + ".msg");
    std::string error;
    ASSERT_EQ(SaveMessageFile(*opened.message, path, &error), M::S_OK) << error;

    OleListing listing = ListWithOlefile(path);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.rootClsid, "00020D0B-0000-0000-C000-000000000046");
    EXPECT_EQ(listing.problems, "");
    ExpectLayout(listing, sample, "");

    std::vector<nlohmann::json> mime = Readers::ConvertWithMsgconvert({path}, error);
    ASSERT_TRUE(error.empty()) << error;
    ExpectMime(mime[0], sample);
}

INSTANTIATE_TEST_SUITE_P(Samples, MessageFile, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Builds depth + 1 messages, each embedding the next as an attachment named "inner". The outermost
// has subject "level depth" and the innermost "level 0".
M::MessageData Nested(int depth) {
    SampleMessage s;
    s.subject = "level " + std::to_string(depth);
    if (depth > 0) {
        SampleAttachment a;
        a.fileName = "inner";
        a.embedded = std::make_shared<M::MessageData>(Nested(depth - 1));
        s.attachments = {a};
    }
    return Samples::Build(s);
}

TEST(MessageFileFailure, LeavesNoFileAndKeepsAnOlderOne) {
    SampleMessage unreadable = Plain();
    SampleAttachment broken;
    broken.fileName = "broken.bin";
    broken.mimeType = "application/octet-stream";
    // failRead makes this attachment's data unreadable, so the writer must abort midway after the
    // first attachment has already been handled.
    broken.failRead = true;
    unreadable.attachments = {File("fine.txt", "text/plain", "fine"), broken};
    struct Failure {
        std::string name;
        M::MessageData data;
        M::HRESULT expected;
        std::string errorPart;
    };
    // Nested(70) must be rejected as too deep, while Nested(20) below is accepted, so the writer's
    // depth limit lies between these.
    const Failure failures[] = {
        {"unreadable attachment", Samples::Build(unreadable), M::MAPI_E_CORRUPT_DATA, "property 0x37010102"},
        {"embedded messages nested without end", Nested(70), M::MAPI_E_CORRUPT_DATA, "nested too deep"},
    };
    for (const Failure& f : failures) {
        Samples::OpenedMessage opened = Samples::Open(f.data);
        ASSERT_TRUE(opened.message);
        TempDir dir;
        const std::string path = dir.File("item.msg");
        { std::ofstream(path) << "older dump"; }
        std::string error;
        EXPECT_EQ(SaveMessageFile(*opened.message, path, &error), f.expected) << f.name;
        EXPECT_NE(error.find(f.errorPart), std::string::npos) << f.name << ": " << error;
        // Listing() ends each name with a space; this proves that only the older file remains and
        // that no partial or temporary file was left beside it.
        EXPECT_EQ(dir.Listing(), "item.msg ") << f.name;
        std::ifstream in(path);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "older dump") << f.name;
    }
    // Nesting within the limit is written.
    Samples::OpenedMessage deep = Samples::Open(Nested(20));
    TempDir dir;
    std::string error;
    EXPECT_EQ(SaveMessageFile(*deep.message, dir.File("deep.msg"), &error), M::S_OK) << error;
}

}  // namespace
}  // namespace Talvex::Platform::Msg
