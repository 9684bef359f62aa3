// Messages built and assembled by this library are read back by a second,
// independent parser (Python's email package) and must show the same
// structure: parts, types, decoded bodies, filenames and display names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "mime/mimepp.h"

namespace Talvex::Mime {
namespace {

// Lowercase hex, two characters per byte, so binary bodies compare as plain text lines.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

std::string TextBody(std::string s) {
    // Erasing one character at p removes the CR and leaves the LF at p, so the next search from p
    // finds the following pair. Text bodies then compare equal whatever line ends the reader
    // returns: "a\r\nb" becomes "a\nb", then "610a62".
    for (size_t p = s.find("\r\n"); p != std::string::npos; p = s.find("\r\n", p)) s.erase(p, 1);
    return Hex(s);
}

// Bytes depend only on n and the seed, so the expected lines match the built content on every run.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Builds encoded-word text with the library's own encoder, using utf-8 and Q encoding.
std::string EncodedQ(const std::string& text) { return EncodedWord("utf-8", 'q', text).Assemble(); }

// The converter's way of adding a leaf part: content moved in, encoded while
// assembling, the encoding named in the header.
std::unique_ptr<BodyPart> Leaf(const std::string& type, std::string content, TransferEncoding enc) {
    auto part = std::make_unique<BodyPart>();
    part->GetHeaders().ContentType().SetText(type);
    // The header names the encoding; any value other than base64 or quoted-printable is named
    // 7bit.
    part->GetHeaders().ContentTransferEncoding().SetText(enc == TransferEncoding::kBase64 ? "Base64"
                                                         : enc == TransferEncoding::kQuotedPrintable
                                                             ? "Quoted-printable"
                                                             : "7bit");
    part->GetBody().SetContent(std::move(content), enc);
    return part;
}

// The disposition is set to attachment first, and SetFilename then adds the filename parameter to
// it.
void Attach(BodyPart& part, const std::string& filename) {
    part.GetHeaders().ContentDisposition().SetText("attachment");
    part.GetHeaders().ContentDisposition().SetFilename(filename);
}

// The temp file name, the assembled message text, and the expected description lines in the format
// Describe produces and the Python script must print.
struct Built {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
};

// Plain text with non-ASCII bytes, a trailing blank before a CR LF, a 180-character run longer
// than a quoted-printable line, an "=" sign, a tab and no final line end.
const std::string kPlain =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln!\r\nA line with trailing space \r\n" +
    std::string(180, 'x') + " = sign, tab\there\r\nlast line";
// HTML with non-ASCII bytes and a 90-character line, ending in CR LF.
const std::string kHtml =
    "<html><body><p>Caf\xC3\xA9 &amp; cr\xC3\xA8me</p>\r\n" + std::string(90, '-') + "</body></html>\r\n";

Built SimplePlain() {
    Built b{"simple.eml", {}, {}};
    Message m;
    Headers& h = m.GetHeaders();
    h.FieldBody("MIME-Version").SetText("1.0");
    h.Date().SetText("Tue, 4 Feb 2020 10:00:00 -0000");
    h.From().AddMailbox("J\xC3\xBCrgen M\xC3\xBCller", "jm", "example.de");
    h.To().AddMailbox("Smith, Bob", "bob", "example.com");
    h.To().AddMailbox("", "plain", "example.org");
    h.To().AddMailbox("Zo\xC3\xAB \xF0\x9F\x98\x80", "z", "x.org");
    const std::string subject =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x80\x93 ein Test";
    // The subject is stored as encoded words, so both parsers must decode it to the same original
    // text.
    h.Subject().SetText(EncodedQ(subject));
    h.ContentType().SetText("text/plain; charset=utf-8;");
    h.ContentTransferEncoding().SetText("Quoted-printable");
    m.GetBody().SetContent(kPlain, TransferEncoding::kQuotedPrintable);
    m.Assemble();
    b.text = m.AsString();
    // "defects=" with nothing after it: neither reader may report a defect.
    b.expected = {"defects=",
                  "subject=" + subject,
                  "from=J\xC3\xBCrgen M\xC3\xBCller|jm@example.de",
                  "to=Smith, Bob|bob@example.com",
                  "to=|plain@example.org",
                  "to=Zo\xC3\xAB \xF0\x9F\x98\x80|z@x.org",
                  "part=0 type=text/plain body=" + TextBody(kPlain)};
    return b;
}

Built MixedWithAttachments() {
    Built b{"mixed.eml", {}, {}};
    Message m;
    Headers& h = m.GetHeaders();
    h.FieldBody("MIME-Version").SetText("1.0");
    h.Sender().SetText("Assistant <assist@example.com>");
    h.From().AddMailbox("Chef \xC3\x96zt\xC3\xBCrk", "chef", "example.com");
    b.expected = {"defects="};
    std::string subject;
    // Twelve repeats make the subject far longer than one 76-column line, so the regenerated
    // header has to fold.
    for (int i = 0; i < 12; ++i)
        subject +=
            "\xC3\x9C"
            "berweisung Nr. " +
            std::to_string(i) + " ";
    subject += "Ende";
    h.Subject().SetText(EncodedQ(subject));
    b.expected.push_back("subject=" + subject);
    b.expected.push_back("from=Chef \xC3\x96zt\xC3\xBCrk|chef@example.com");
    b.expected.push_back("sender=Assistant|assist@example.com");
    // Fifteen recipients, every third with a non-ASCII name, give a long To field that must fold
    // between addresses.
    for (int i = 0; i < 15; ++i) {
        const std::string name =
            i % 3 == 0 ? "Empf\xC3\xA4nger " + std::to_string(i) : "Recipient Number " + std::to_string(i);
        h.To().AddMailbox(name, "r" + std::to_string(i), "example.net");
        b.expected.push_back("to=" + name + "|r" + std::to_string(i) + "@example.net");
    }
    h.ContentType().SetText("multipart/mixed");
    h.ContentType().CreateBoundary(0);
    b.expected.push_back("part=0 type=multipart/mixed");

    auto alt = std::make_unique<BodyPart>();
    alt->GetHeaders().ContentType().SetText("multipart/alternative");
    alt->GetHeaders().ContentType().CreateBoundary(0);
    alt->GetBody().AddBodyPart(Leaf("text/plain; charset=utf-8;", kPlain, TransferEncoding::kQuotedPrintable));
    alt->GetBody().AddBodyPart(Leaf("text/html; charset=utf-8;", kHtml, TransferEncoding::kQuotedPrintable));
    m.GetBody().AddBodyPart(std::move(alt));
    b.expected.push_back("part=0.0 type=multipart/alternative");
    b.expected.push_back("part=0.0.0 type=text/plain body=" + TextBody(kPlain));
    b.expected.push_back("part=0.0.1 type=text/html body=" + TextBody(kHtml));

    const std::string pdf = "%PDF-1.4\n" + RandomBytes(3000, 11);
    auto a1 = Leaf("application/pdf; charset=utf-8;", pdf, TransferEncoding::kBase64);
    // Long enough to need several encoded words inside the quoted value.
    const std::string pdfName =
        "B\xC3\xA4r \xC3\x9C"
        "bersicht der Jahresabschl\xC3\xBCsse 2019 und 2020 (korrigiert).pdf";
    // The filename is passed as encoded words; DescribePart decodes it with
    // EncodedWord::DecodeText before comparing.
    Attach(*a1, EncodedQ(pdfName));
    m.GetBody().AddBodyPart(std::move(a1));
    b.expected.push_back("part=0.1 type=application/pdf filename=" + pdfName + " body=" + Hex(pdf));

    const std::string note = "plain attachment\r\nsecond line\r\n";
    auto a2 = Leaf("text/plain; charset=utf-8;", note, TransferEncoding::k7bit);
    Attach(*a2, "R\xC3\xA9sum\xC3\xA9 (final).txt");
    m.GetBody().AddBodyPart(std::move(a2));
    b.expected.push_back("part=0.2 type=text/plain filename=R\xC3\xA9sum\xC3\xA9 (final).txt body=" + TextBody(note));

    // The inner message has its own multipart body and is carried by SetMessage in a
    // message/rfc822 part. Expected paths use ".m" for the encapsulated message and "0.3.m:" for
    // its headers.
    auto inner = std::make_unique<Message>();
    inner->GetHeaders().Subject().SetText("Inner message");
    inner->GetHeaders().From().AddMailbox("Inner Sender", "in", "example.org");
    inner->GetHeaders().ContentType().SetText("multipart/mixed");
    inner->GetHeaders().ContentType().CreateBoundary(0);
    inner->GetBody().AddBodyPart(Leaf("text/plain; charset=utf-8;", "inner text", TransferEncoding::k7bit));
    const std::string bin = RandomBytes(500, 12);
    auto innerAtt = Leaf("application/octet-stream", bin, TransferEncoding::kBase64);
    Attach(*innerAtt, "inner.bin");
    inner->GetBody().AddBodyPart(std::move(innerAtt));
    auto fwd = std::make_unique<BodyPart>();
    fwd->GetHeaders().ContentType().SetText("message/rfc822; charset=utf-7;");
    Attach(*fwd, "Fwd: Inner message");
    fwd->GetBody().SetMessage(std::move(inner));
    m.GetBody().AddBodyPart(std::move(fwd));
    b.expected.push_back("part=0.3 type=message/rfc822 filename=Fwd: Inner message");
    b.expected.push_back("0.3.m:subject=Inner message");
    b.expected.push_back("0.3.m:from=Inner Sender|in@example.org");
    b.expected.push_back("part=0.3.m type=multipart/mixed");
    b.expected.push_back("part=0.3.m.0 type=text/plain body=" + TextBody("inner text"));
    b.expected.push_back("part=0.3.m.1 type=application/octet-stream filename=inner.bin body=" + Hex(bin));

    m.Assemble();
    b.text = m.AsString();
    return b;
}

std::vector<std::string> RunPython(const std::vector<std::string>& files) {
    std::string cmd = "/usr/bin/python3 " TALVEX_SOURCE_DIR "/tests/mime/email_structure.py";
    // Each path is wrapped in single quotes for the shell, and all files are described by one run
    // of the script.
    for (const auto& f : files) cmd += " '" + f + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(cmd.c_str(), "r");
    // If popen fails, no lines come back, so the final comparison fails rather than passing.
    if (pipe == nullptr) return lines;
    std::string current;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) current.append(buf, n);
    // A non-zero exit status from the script fails the test.
    EXPECT_EQ(pclose(pipe), 0) << cmd;
    size_t pos = 0;
    // Splits stdout on LF; pos moves past each LF inside the find call, so a trailing fragment
    // without an LF is not added.
    for (size_t eol = current.find('\n'); eol != std::string::npos; eol = current.find('\n', pos = eol + 1))
        lines.push_back(current.substr(pos, eol - pos));
    return lines;
}

// The same description as email_structure.py, from this library's parser.
std::string Lower(std::string s) {
    // tolower gets a value cast to unsigned char, as it requires for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void DescribeHeaders(Entity& e, const std::string& prefix, std::vector<std::string>& out) {
    Headers& h = e.GetHeaders();
    if (h.HasField("Subject")) out.push_back(prefix + "subject=" + h.Subject().Decoded());
    // A Sender body is a single Mailbox and yields one line; an AddressList yields one line per
    // entry in order, with the field name lowercased.
    for (const char* name : {"From", "Sender", "To", "Cc", "Reply-To"}) {
        if (!h.HasField(name)) continue;
        FieldBody& body = h.FieldBody(name);
        auto add = [&](const Mailbox& m) {
            out.push_back(prefix + Lower(name) + "=" + m.FullName() + "|" + m.AddrSpec());
        };
        if (auto* box = dynamic_cast<Mailbox*>(&body)) add(*box);
        if (auto* list = dynamic_cast<AddressList*>(&body))
            for (size_t i = 0; i < list->Count(); ++i) add(static_cast<Mailbox&>(list->At(i)));
    }
}

void DescribePart(Entity& e, const std::string& path, std::vector<std::string>& out) {
    Headers& h = e.GetHeaders();
    std::string type = "text/plain";
    // When there is no Content-Type, the type defaults to text/plain. The type is lowercased to
    // match the script's output.
    if (h.HasField("Content-Type")) type = Lower(h.ContentType().Type() + "/" + h.ContentType().Subtype());
    std::string line = "part=" + path + " type=" + type;
    if (h.HasField("Content-Disposition") && h.ContentDisposition().HasParameter("filename"))
        line += " filename=" + EncodedWord::DecodeText(h.ContentDisposition().Filename());
    Body& body = e.GetBody();
    // A multipart prints its line and then its children with dotted index paths. An encapsulated
    // message prints its headers with the "path.m:" prefix and its parts under "path.m". A leaf
    // appends its decoded body, with CR removed first for text/ types.
    if (body.BodyPartCount() > 0) {
        out.push_back(line);
        for (size_t i = 0; i < body.BodyPartCount(); ++i)
            DescribePart(body.BodyPartAt(i), path + "." + std::to_string(i), out);
    } else if (Message* nested = body.GetMessage()) {
        out.push_back(line);
        DescribeHeaders(*nested, path + ".m:", out);
        DescribePart(*nested, path + ".m", out);
    } else {
        const std::string decoded = body.Decoded();
        out.push_back(line + " body=" + (type.rfind("text/", 0) == 0 ? TextBody(decoded) : Hex(decoded)));
    }
}

std::vector<std::string> Describe(const std::string& text) {
    Message m;
    m.FromString(text);
    m.Parse();
    // The list starts with "defects=" so this parser's description lines up with the script's
    // first line.
    std::vector<std::string> out = {"defects="};
    DescribeHeaders(m, "", out);
    DescribePart(m, "0", out);
    return out;
}

TEST(PythonRoundTrip, AssembledMessagesReadTheSameInPython) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
    // The process id in the directory name keeps concurrent runs from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("mime_roundtrip_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Built built[] = {SimplePlain(), MixedWithAttachments()};
    std::vector<std::string> files;
    std::vector<std::string> expected;
    for (const auto& b : built) {
        // This library's own parser reads its output as it was built.
        EXPECT_EQ(Describe(b.text), b.expected) << b.name;
        // Parsed, changed at the top and assembled again: the regenerated
        // document must still read the same.
        Message reparsed;
        reparsed.FromString(b.text);
        reparsed.Parse();
        // A header change forces regeneration, while expected stays the same, so reassembly must
        // preserve everything the readers report.
        reparsed.GetHeaders().FieldBody("X-Reassembled").SetText("yes");
        reparsed.Assemble();
        // Writes both the original and the reassembled text. Expected gets a "file=name" line and
        // then the same description for each.
        for (const auto& [name, text] : {std::pair{b.name, b.text}, std::pair{"re-" + b.name, reparsed.AsString()}}) {
            const auto path = (dir / name).string();
            std::ofstream(path, std::ios::binary) << text;
            files.push_back(path);
            expected.push_back("file=" + name);
            expected.insert(expected.end(), b.expected.begin(), b.expected.end());
            // Every physical line keeps within the 998-character limit and ends in CR LF.
            size_t start = 0;
            // Each line must be non-empty so that text[eol - 1] lies inside it, must end in CR,
            // and may hold at most 999 bytes before the LF: 998 characters plus the CR.
            for (size_t eol = text.find('\n'); eol != std::string::npos; eol = text.find('\n', start = eol + 1)) {
                EXPECT_GT(eol, start);
                EXPECT_EQ(text[eol - 1], '\r');
                EXPECT_LE(eol - start, 999u);
            }
        }
    }
    const auto actual = RunPython(files);
    // The temp directory is removed before comparing, so a failed comparison leaves no files
    // behind.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace Talvex::Mime
