// Conversion cases shown on PST files that pstgen writes from the
// descriptions tests/fixtures/conversion_*.json and that are read back
// through the PST-backed store: what the converted MIME holds must be what
// the description put into the file. Every document is also read by
// Python's email package, which must find no defect and the store's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/import_params.h"
#include "store/folder_walk.h"
#include "store/message_to_mime.h"
#include "tests/store/mime_check.h"
#include "tests/store/store_support.h"
#include "tools/pstgen/generate.h"

namespace Talvex::MAPI {
namespace {

using namespace Testing;

// Converts every mail of a file; the documents by subject.
class ConvertingHandler : public RecordingHandler {
public:
    // Holds references to the session and to the suite's subject map, so both must outlive the
    // handler; ConvertNext keeps the opened store alive for the whole scan, and the map is static.
    ConvertingHandler(std::string dir, std::string prefix, Session& s, std::map<std::string, std::string>& docs)
        : dir_(std::move(dir)), prefix_(std::move(prefix)), session_(s), docs_(docs) {}
    // Stores each mail's MIME text under its subject, so a later mail with the same subject
    // replaces the earlier document; every mail but the rendered-body one is also written out as a
    // file.
    void OnMail(MapiMessage& m, const MapiFolder&) override {
        // A mail without a subject is filed under the empty string.
        const std::string subject = m.Subject().value_or("");
        docs_[subject] = ToMimeText(m, session_);
        // The conversion renders this body itself: checked below, not by
        // comparison with the stored bodies.
        if (subject != kRenderedBody) WriteConverted(dir_, prefix_ + "-" + std::to_string(++count_), m, session_);
    }
    // Matched exactly against the subject; BodiesFromRtfAndHtml looks up the same text and checks
    // this document's body directly.
    static constexpr const char* kRenderedBody = "ANSI: UTF-8 HTML becomes its text";

private:
    std::string dir_, prefix_;
    Session& session_;
    std::map<std::string, std::string>& docs_;
    // Numbers the written files of one fixture: the pre-increment gives stem-1, stem-2 and so on.
    // Mails that aren't written don't advance it, so there are no gaps. Each fixture gets a new
    // handler, so numbering restarts at 1, and the stem prefix keeps the names apart.
    int count_ = 0;
};

// All state is static and shared by every test of the suite. Fixtures are converted lazily,
// smallest first, as Doc asks for subjects. The documents gathered stay for later tests, so a test
// finds a document whether an earlier test or its own lookup converted it.
class FixtureConversion : public testing::Test {
protected:
    // Runs once before the suite. It resets the import parameters and puts the log under the
    // temporary directory. It turns directory lookups off, which the Exchange-sender cases of
    // HeaderFields depend on, and sets an error threshold of 0. Converted files go to out, which
    // RunMimeCheck later reads.
    static void SetUpTestSuite() {
        config = new TempConfig;
        ClearImportParams();
        GetImportParams().logDirectory = config->Dir() + "/log";
        GetImportParams().adLookupOff = true;
        GetImportParams().errorThreshold = 0;
        out = config->Dir() + "/eml";
        std::filesystem::create_directories(out);
        // Static members keep their contents within the process, so a repeated run of the suite
        // would otherwise list the fixtures twice.
        pending.clear();
        for (const auto& entry : std::filesystem::directory_iterator(TALVEX_FIXTURE_DIR)) {
            const std::string stem = entry.path().stem().string();
            // rfind with position 0 is a prefix test, so only .pst files whose stem begins with
            // conversion_ are taken. Directory order is unspecified, hence the sort below.
            if (entry.path().extension() == ".pst" && stem.rfind("conversion_", 0) == 0) pending.push_back(stem);
        }
        // Small files first: most tests find their mail before the file of
        // multi-MB items is converted.
        std::sort(pending.begin(), pending.end(), [](const std::string& a, const std::string& b) {
            // The file size is read anew at every comparison; files of equal size may end up in
            // either order, since std::sort is not stable.
            return std::filesystem::file_size(Path(a)) < std::filesystem::file_size(Path(b));
        });
    }
    static void TearDownTestSuite() { delete config; }

    // TALVEX_FIXTURE_DIR must expand to a string literal, because it joins "/" by literal
    // concatenation before stem is appended.
    static std::string Path(const std::string& stem) { return TALVEX_FIXTURE_DIR "/" + stem + ".pst"; }

    // Converts every mail of the next fixture not converted yet; false when none is left.
    static bool ConvertNext() {
        if (pending.empty()) return false;
        // The fixture leaves pending before it is converted, so one whose scan throws is not tried
        // again by later calls.
        const std::string stem = pending.front();
        pending.erase(pending.begin());
        // opened is declared before handler and scanner, so it is destroyed after them and the
        // session they refer to stays valid throughout.
        auto opened = OpenThroughProfile(Path(stem));
        MapiFolder root;
        opened->store.GetRootFolder(root);
        ConvertingHandler handler(out, stem, opened->session, docs);
        MailboxScanner scanner(GetImportParams());
        // The walk starts at the store's root folder, and the handler's OnMail fills docs for each
        // mail it reaches.
        scanner.ScanFolder(0, opened->session, opened->store, root, nullptr, handler);
        // Errors of all fixtures add up; EveryMailOfTheFixturesConverts expects the sum to be 0.
        errors += scanner.ErrorCount();
        return true;
    }

    // The converted document of the mail with that subject, parsed.
    static std::unique_ptr<Mime::Message> Doc(const std::string& subject) {
        // Converts one more fixture at a time until the subject appears. A subject that no fixture
        // holds drains pending and yields nullptr, and later calls for it return nullptr at once.
        while (docs.find(subject) == docs.end() && ConvertNext()) {}
        auto it = docs.find(subject);
        if (it == docs.end()) return nullptr;
        // Each call parses a fresh tree from the stored text, so the caller owns it and two
        // documents can be held independently.
        auto parsed = std::make_unique<Mime::Message>();
        parsed->FromString(it->second);
        parsed->Parse();
        return parsed;
    }

    static inline TempConfig* config = nullptr;
    static inline std::string out;
    // MIME text of each converted mail, keyed by subject, gathered across all fixtures converted
    // so far.
    static inline std::map<std::string, std::string> docs;
    static inline std::vector<std::string> pending;  // fixtures not converted yet
    // Sum of the scanners' ErrorCount over every fixture converted so far.
    static inline int errors = 0;
};

std::string Field(const Mime::Entity& e, const char* name) {
    auto* f = e.GetHeaders().FindField(name);
    return f ? f->Value().AsString() : std::string("<none>");
}

std::string Type(const Mime::Entity& e) {
    auto& h = const_cast<Mime::Entity&>(e).GetHeaders();
    if (!h.HasField("Content-Type")) return "<none>";
    return h.ContentType().Type() + "/" + h.ContentType().Subtype();
}

// The part tree as text: "multipart/mixed[text/plain,message/rfc822{...}]".
std::string Outline(const Mime::Entity& e) {
    // Builds the outline depth-first: an embedded message goes in braces, multipart children go in
    // brackets separated by commas, and a leaf shows its type alone. For example, a mixed part
    // holding a text and an attached one-part message gives
    // multipart/mixed[text/plain,message/rfc822{text/plain}].
    std::string s = Type(e);
    const Mime::Body& body = const_cast<Mime::Entity&>(e).GetBody();
    // Tested before the part count, so a message/rfc822 part shows its inner message instead of
    // ending as a bare leaf.
    if (Mime::Message* inner = body.GetMessage()) return s + "{" + Outline(*inner) + "}";
    if (body.BodyPartCount() == 0) return s;
    s += "[";
    for (size_t i = 0; i < body.BodyPartCount(); ++i) s += (i ? "," : "") + Outline(body.BodyPartAt(i));
    return s + "]";
}

// The index is zero-based over the entity's body parts; several tests first assert the outline or
// the part count.
const Mime::Entity& Part(const Mime::Entity& e, size_t index) {
    return const_cast<Mime::Entity&>(e).GetBody().BodyPartAt(index);
}

// The body after transfer decoding, so tests compare the exact bytes the store held.
std::string Decoded(const Mime::Entity& e) { return const_cast<Mime::Entity&>(e).GetBody().Decoded(); }

// The filename parameter of Content-Disposition; for an attached message it carries that message's
// subject, as EmbeddedMessagesKeepTheirBodiesAndAttachments checks.
std::string FileName(const Mime::Entity& e) {
    return const_cast<Mime::Entity&>(e).GetHeaders().ContentDisposition().Filename();
}

TEST_F(FixtureConversion, EveryMailOfTheFixturesConverts) {
    // Drains pending so that every fixture is converted, whatever earlier tests already did.
    while (ConvertNext()) {}
    EXPECT_EQ(errors, 0);
    EXPECT_GE(docs.size(), 10u);
    std::string report;
    // RunMimeCheck reads every file written to out, with "all" as its argument; the rendered-body
    // mail isn't among those files. The report is printed on failure.
    EXPECT_EQ(RunMimeCheck(out, report, "all"), 0) << report;
}

TEST_F(FixtureConversion, PartStructure) {
    const std::pair<const char*, const char*> cases[] = {
        {"RTF only with encapsulated HTML", "multipart/alternative[text/plain,text/html]"},
        {"Plain, HTML and two attachments",
         "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf,text/plain]"},
        {"Outer message",
         "multipart/mixed[text/plain,message/rfc822{multipart/mixed[text/plain,message/rfc822{multipart/mixed["
         "multipart/alternative[text/plain,text/html],application/octet-stream]},text/plain]}]"},
        {"Text attachments with byte order marks",
         "multipart/mixed[text/plain,text/plain,text/plain,text/plain,text/plain,text/plain]"},
        {"MacBinary and OLE attachments",
         "multipart/mixed[text/plain,image/x-pict,application/octet-stream,application/pdf]"},
        {"Importance low", "text/plain"},
        {"Emoji \xF0\x9F\x98\x80 and tab\tin the subject",
         "multipart/mixed[text/plain,text/plain,application/octet-stream,application/octet-stream,"
         "message/rfc822{text/plain}]"},
        {"Cyrillic HTML in its code page", "text/html"},
        {"Nothing but a subject", "<none>"},
        {"Attachments without the flag", "multipart/mixed[text/plain,image/png]"},
    };
    for (const auto& [subject, outline] : cases) {
        auto doc = Doc(subject);
        // The ASSERT stops the test at the first subject that no fixture holds.
        ASSERT_NE(doc, nullptr) << subject;
        EXPECT_EQ(Outline(*doc), outline) << subject;
    }
}

TEST_F(FixtureConversion, HeaderFields) {
    struct Case {
        const char* subject;
        const char* field;
        const char* value;
    };
    // The Importance cases map low, normal and high to X-Priority 5, 3 and 1, and an out-of-range
    // value to no field. The low mail also carries X-Unsent 1, while the high one has none.
    const Case cases[] = {
        {"Importance low", "X-Priority", "5"},
        {"Importance normal", "X-Priority", "3"},
        {"Importance high", "X-Priority", "1"},
        {"Importance out of range", "X-Priority", "<none>"},
        {"Importance low", "X-Unsent", "1"},
        {"Importance high", "X-Unsent", "<none>"},
        {"Plain, HTML and two attachments", "Date", "Sun, 1 Mar 2026 10:00:00 -0000"},
        {"Plain, HTML and two attachments", "X-Talvex-Received", "Sun, 1 Mar 2026 10:00:05 -0000"},
        // Without a submit time the Date comes from the next best time the
        // item has (here the creation time pstgen writes).
        {"Importance high", "Date", "Wed, 31 Dec 2025 00:00:00 -0000"},
        {"Carried header fields", "Message-ID", "<abc.123@example.org>"},
        {"Carried header fields", "X-Folded", "one two"},
        {"Carried header fields", "DKIM-Signature", "v=1; a=rsa-sha256; b=abc"},
        {"Carried header fields", "Received", "<none>"},
        {"Cyrillic HTML in its code page", "Content-Type", "text/html; charset=windows-1251;"},
        {"Plain, HTML and two attachments", "To", "Bea <bea@example.org>"},
        {"Sent by the owner", "From", "Olga Owner <olga@example.org>"},
        {"Sent by the owner", "Sender", "<none>"},
        {"Sent on behalf", "From", "Boss <boss@example.org>"},
        {"Sent on behalf", "Sender", "Assistant <assistant@example.org>"},
        {"Sender known only by name", "From", "Rita <rita@example.org>"},
        // The sender's address fields are gone, but the SMTP address stored
        // beside them still names the sender.
        {"Sender known only by name", "Sender", "Nameless Sender <gone@example.org>"},
        // With directory lookups off an Exchange address resolves to none;
        // the SMTP address the item keeps beside it gives From its address.
        {"Exchange sender without a directory", "From", "Ann Exchange <ann@example.org>"},
        {"Exchange sender without a directory", "Sender", "<none>"},
        {"Recipients without address properties", "To", "Carl <carl@example.org>, Dora:;, Eve <eve@example.org>"},
        {"Recipients without address properties", "Cc", "\"Fay <a> <b>\":;, Exchange Person:;, Only Type:;"},
        {"Recipients without address properties", "Bcc", "\"gus@example.org\" <gus@example.org>"},
    };
    for (const Case& c : cases) {
        auto doc = Doc(c.subject);
        ASSERT_NE(doc, nullptr) << c.subject;
        EXPECT_EQ(Field(*doc, c.field), c.value) << c.subject << " " << c.field;
    }
}

// Part 1 of a multipart/alternative is its text/html part, as PartStructure shows; the expected
// Content-Type values end with ";" as the header is written.
TEST_F(FixtureConversion, BodiesFromRtfAndHtml) {
    struct Case {
        const char* subject;
        int part;  // -1: the document itself
        const char* contentType;
        const char* text;
    };
    const Case cases[] = {
        {"RTF only with encapsulated HTML", 1, "text/html; charset=windows-1252;",
         "<html><body><p>Caf\xE9 au lait {x}\r\n<img src=\"cid:a\"></p></body></html>"},
        // pstgen writes every non-ASCII character of the HTML as \uN.
        {"RTF built from non-ASCII HTML", 1, "text/html; charset=windows-1252;",
         "<html><body><p title=\"&#220;bersicht\">Gr&#252;&#223;e &#8364; &#128512;</p></body></html>"},
        {"ANSI: RTF only", 1, "text/html; charset=windows-1252;", "<html><body>Caf\xE9\r\n</body></html>"},
        // A UTF-8 item of an ANSI store: the text of its HTML, alone.
        {"ANSI: UTF-8 HTML becomes its text", -1, "text/plain; charset=utf-8;",
         "Gr\xC3\xBC\xC3\x9F"
         "e\r\nzwei"},
    };
    for (const Case& c : cases) {
        auto doc = Doc(c.subject);
        ASSERT_NE(doc, nullptr) << c.subject;
        // A negative part selects the document itself, for the case where the conversion yields a
        // single-part text/plain document.
        const Mime::Entity& e = c.part < 0 ? *doc : Part(*doc, c.part);
        EXPECT_EQ(Field(e, "Content-Type"), c.contentType) << c.subject;
        EXPECT_EQ(Decoded(e), c.text) << c.subject;
    }
}

// The indexes follow PartStructure's outline of "Outer message": part 1 is the middle
// message/rfc822, whose own parts are a text, the inner message/rfc822 and another text.
TEST_F(FixtureConversion, EmbeddedMessagesKeepTheirBodiesAndAttachments) {
    auto doc = Doc("Outer message");
    ASSERT_NE(doc, nullptr);
    const Mime::Entity& middle = Part(*doc, 1);
    EXPECT_EQ(FileName(middle), "Middle message");
    // The message/rfc822 part's body holds the parsed inner message; null here would mean no inner
    // message was found.
    Mime::Message* level1 = const_cast<Mime::Entity&>(middle).GetBody().GetMessage();
    ASSERT_NE(level1, nullptr);
    EXPECT_EQ(Field(*level1, "Subject"), "Middle message");
    EXPECT_EQ(Field(*level1, "From"), "Mia Middle <mia@example.org>");
    EXPECT_EQ(Field(*level1, "Cc"), "\"cc@example.org\" <cc@example.org>");
    EXPECT_EQ(Decoded(Part(*level1, 0)), "middle level");
    EXPECT_EQ(Decoded(Part(*level1, 2)), "beside the inner message");
    Mime::Message* level2 = level1->GetBody().BodyPartAt(1).GetBody().GetMessage();
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(Field(*level2, "Subject"), "Inner message");
    EXPECT_EQ(Field(*level2, "X-Priority"), "1");
    // At the inner level, part 0 is the alternative whose second child is the HTML, and part 1 is
    // the attachment deep.bin.
    EXPECT_EQ(Decoded(Part(Part(*level2, 0), 1)), "<p>innermost <b>HTML</b></p>");
    EXPECT_EQ(FileName(Part(*level2, 1)), "deep.bin");
    // The length is given explicitly because the expected bytes start with a NUL, which would
    // otherwise end the string at once.
    EXPECT_EQ(Decoded(Part(*level2, 1)), std::string("\x00\x01\x02\xFF", 4));
}

// Part 0 is the body; parts 1 to 5 are the text attachments. Each expected charset comes from the
// byte order mark, and the expected bytes no longer hold the mark.
TEST_F(FixtureConversion, ByteOrderMarksNameTheCharsetAndAreDropped) {
    auto doc = Doc("Text attachments with byte order marks");
    ASSERT_NE(doc, nullptr);
    struct Case {
        size_t part;
        const char* charset;
        std::string bytes;
    };
    // The lengths are explicit because the data holds NULs. The twelve characters "UTF-16 text "
    // at two bytes each plus a final pair give 26, and the ten characters at four bytes each give
    // 40.
    const Case cases[] = {
        {1, "UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus UTF-8\n"},
        {2, "UTF-16LE",
         std::string("U\0T\0F\0-\0"
                     "1\0"
                     "6\0 \0t\0e\0x\0t\0 \0\xAC\x20",
                     26)},
        {3, "UTF-32BE",
         std::string("\0\0\0U\0\0\0T\0\0\0F\0\0\0-\0\0\0"
                     "3\0\0\0"
                     "2\0\0\0 \0\0\0b\0\0\0i\0\0\0g",
                     40)},
        {4, "windows-1252", "\xEF\xBB\xBF"},  // a mark alone is data: only longer data has one
        {5, "windows-1252", "no mark"},
    };
    for (const Case& c : cases) {
        const Mime::Entity& part = Part(*doc, c.part);
        // The serialised Content-Type ends with ";" after the charset parameter.
        EXPECT_EQ(Field(part, "Content-Type"), std::string("text/plain; charset=") + c.charset + ";") << c.part;
        EXPECT_EQ(Decoded(part), c.bytes) << c.part;
    }
}

// Exactly four parts remain: the text body, the MacBinary image, kept.bin and the PDF. The OLE and
// reference attachments don't appear at all.
TEST_F(FixtureConversion, MacBinaryLosesItsHeaderAndOleAndReferencesAreDropped) {
    auto doc = Doc("MacBinary and OLE attachments");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->GetBody().BodyPartCount(), 4u);
    EXPECT_EQ(FileName(Part(*doc, 1)), "photo.pct");
    // Eighteen characters of text plus four raw bytes make 22; the MacBinary header that came
    // before them is gone.
    EXPECT_EQ(Decoded(Part(*doc, 1)), std::string("MacBinary payload \x00\x01\x02\xFF", 22));
    EXPECT_EQ(FileName(Part(*doc, 2)), "kept.bin");
    // An AppleDouble tag names no type of its own: the extension gives it.
    EXPECT_EQ(Field(Part(*doc, 3), "Content-Type"), "application/pdf");
}

// The PNG is part 1, after the text body. Each field is compared as one whole string, and
// Content-Disposition includes its filename parameter.
TEST_F(FixtureConversion, InlineAttachmentFields) {
    auto doc = Doc("Attachments without the flag");
    ASSERT_NE(doc, nullptr);
    const Mime::Entity& png = Part(*doc, 1);
    EXPECT_EQ(Field(png, "Content-ID"), "<img1@example.org>");
    EXPECT_EQ(Field(png, "Content-Location"), "http://example.org/inline.png");
    EXPECT_EQ(Field(png, "Content-Disposition"), "inline; filename=inline.png");
    EXPECT_EQ(Field(png, "Content-Type"), "image/png");
}

TEST_F(FixtureConversion, NonAsciiSubjectNamesAndFileNames) {
    const std::string subject =
        "R\xC3\xA9union \xE2\x82\xAC \xE2\x80\x94 \xE4\xBC\x9A\xE8\xAD\xB0 "
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    auto doc = Doc(subject);
    ASSERT_NE(doc, nullptr);
    // Doc has already found the subject, so operator[] reads the stored text instead of adding an
    // entry.
    const std::string& text = docs[subject];
    // Every byte must be 7-bit, so the UTF-8 subject and file names may appear only in encoded
    // form.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "raw 8-bit byte in the document";
    // Decoding the encoded words of the Subject field must give back the original UTF-8 bytes.
    EXPECT_EQ(Mime::EncodedWord::DecodeText(Field(*doc, "Subject")), subject);
    const char* names[] = {
        "\xC3\x9C"
        "bersicht \xE2\x82\xAC.txt",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99.pdf",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80.bin"};
    // Parts 1 to 3 are the attachments, in the order of names; they are expected as plain UTF-8,
    // so FileName yields the decoded name.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FileName(Part(*doc, i + 1)), names[i]);
    EXPECT_EQ(Type(Part(*doc, 2)), "application/pdf");
}

// The expected bodies are rebuilt here with loops of 40000 lines. EXPECT_TRUE on == is used so
// that a mismatch prints only the size, not megabytes of text.
TEST_F(FixtureConversion, HugeBodiesAndAttachmentsComeWhole) {
    auto doc = Doc("Huge bodies and attachment");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(Outline(*doc), "multipart/mixed[multipart/alternative[text/plain,text/html],application/octet-stream]");
    std::string plain, html;
    for (int i = 0; i < 40000; ++i) plain += "A line of the plain body, long enough to matter: 0123456789\r\n";
    for (int i = 0; i < 40000; ++i) html += "<p>A paragraph of the HTML body &amp; more: 0123456789</p>\r\n";
    const Mime::Entity& alternative = Part(*doc, 0);
    EXPECT_TRUE(Decoded(Part(alternative, 0)) == plain) << Decoded(Part(alternative, 0)).size();
    EXPECT_TRUE(Decoded(Part(alternative, 1)) == html) << Decoded(Part(alternative, 1)).size();
    // The expected attachment is the 3000000 bytes that PstGen::PseudoRandomBytes returns for
    // these arguments.
    EXPECT_TRUE(Decoded(Part(*doc, 1)) == PstGen::PseudoRandomBytes(3000000, 42));

    // Reassigning doc frees the first document's tree before the second is parsed.
    doc = Doc("Huge RTF-only body");
    ASSERT_NE(doc, nullptr);
    std::string rows;
    // The rows carry no line breaks, and the HTML part must hold all 40000 of them.
    for (int i = 0; i < 40000; ++i) rows += "<p>row of encapsulated HTML 0123456789</p>";
    ASSERT_EQ(Outline(*doc), "multipart/alternative[text/plain,text/html]");
    EXPECT_TRUE(Decoded(Part(*doc, 1)) == rows) << Decoded(Part(*doc, 1)).size();
}

}  // namespace
}  // namespace Talvex::MAPI
