/*
 * Exercises the header layer of the MIME library: folding of text set on fields, the registry that
 * picks a field-body class from the field name, case-insensitive lookup and field order in
 * Headers, lossless parsing of stored header blocks with garbage lines, and the parse and format
 * rules of mailboxes, address lists, dates, message ids, media types, dispositions and boundaries.
 * Most tests follow one pattern: set text or values on a field, check IsParsed or the structured
 * view, then Assemble and compare AsString. Text set with SetText is read back as set (folded
 * where needed), while values set through structural setters are checked after an Assemble call.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "mime/mimepp.h"

namespace Talvex::Mime {
namespace {

TEST(Folding, SetTextFoldsAtColumn76) {
    // Columns start after "Subject: " (9); a word that would pass column 76
    // goes on a new line that starts with the blank before it.
    const std::string w10 = "abcdefghij";
    // Each case sets text on a fresh message's field and compares the stored field text directly,
    // with no Assemble, so folding is applied when the text is set.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        // Unstructured text keeps its blanks; only the ends are trimmed.
        {"Subject", "  short   text\twith  blanks ", "short   text\twith  blanks"},
        // 9 + 6*10 + 5 spaces = 74; the 7th word would end at 85.
        {"Subject", w10 + " " + w10 + " " + w10 + " " + w10 + " " + w10 + " " + w10 + " " + w10,
         w10 + " " + w10 + " " + w10 + " " + w10 + " " + w10 + " " + w10 + "\r\n " + w10},
        // Ends exactly at column 76: no fold. 9 + 67 = 76.
        {"Subject", std::string(56, 'x') + " " + w10, std::string(56, 'x') + " " + w10},
        // One past: 9 + 68 = 77.
        {"Subject", std::string(57, 'x') + " " + w10, std::string(57, 'x') + "\r\n " + w10},
        // A run of blanks moves to the continuation line whole.
        {"Subject", std::string(57, 'x') + "   " + w10, std::string(57, 'x') + "\r\n   " + w10},
        // A longer name starts further right.
        {"X-A-Much-Longer-Field-Name", std::string(40, 'y') + " " + w10, std::string(40, 'y') + "\r\n " + w10},
        // A single word longer than the line stays whole.
        {"Subject", std::string(100, 'z'), std::string(100, 'z')},
        // Text set on an address field is kept as it is, too.
        {"To", "a@b.example,   \"Last,  First\" <c@d.example>", "a@b.example,   \"Last,  First\" <c@d.example>"},
    };
    // FieldBody creates the field on first use, so each iteration starts from an empty header
    // block.
    for (const auto& c : cases) {
        Message m;
        m.GetHeaders().FieldBody(c.name).SetText(c.text);
        EXPECT_EQ(m.GetHeaders().FieldBody(c.name).AsString(), c.expected) << c.text;
    }
    // Every line stays within 76 columns, and removing the line breaks gives
    // back the text that was set (what a reader does when it unfolds).
    std::string many;
    // Joins 14 ten-letter words. An extra blank follows each word whose index is divisible by 3,
    // so some gaps are two blanks wide: i=0 gives "abcdefghij " and i=1 adds " abcdefghij". The
    // text is 158 characters and needs at least two folds.
    for (int i = 0; i < 14; ++i) many += (i ? " " : "") + w10 + (i % 3 ? "" : " ");
    Message m;
    m.GetHeaders().Subject().SetText(many);
    m.Assemble();
    const std::string& text = m.AsString();
    size_t start = 0;
    // Walks every CR LF-terminated line of the assembled message, including the empty line that
    // ends the header block. start moves past each CR LF inside the find call, so eol - start is a
    // line's length without its line end.
    for (size_t eol = text.find("\r\n"); eol != std::string::npos; eol = text.find("\r\n", start = eol + 2))
        EXPECT_LE(eol - start, 76u) << text.substr(start, eol - start);
    EXPECT_EQ(text.find("Subject: " + w10), 0u);
    std::string unfolded = m.GetHeaders().Subject().AsString();
    // Only the CR LF pairs are deleted. The blank that begins each continuation line is the
    // original separator, so the result must equal many exactly.
    for (size_t eol; (eol = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(eol, 2);
    EXPECT_EQ(unfolded, many);
}

// Line ends inside values never start a new header line: every text the
// library writes into a header is re-folded at whitespace.
TEST(Folding, LineEndsInValuesCannotAddFields) {
    Message m;
    Headers& h = m.GetHeaders();
    // Each value carries an embedded CR LF followed by text shaped like a field line.
    h.Subject().SetText("hello\r\nBcc: victim@example.com");
    h.Sender().Set("Eve\r\nBcc: a@b", "eve", "example.com\r\nX-Injected: 1");
    h.ContentDisposition().SetText("attachment");
    h.ContentDisposition().SetFilename("a.txt\r\nX-Injected: 2");
    m.Assemble();
    const std::string& text = m.AsString();
    // After every line end, the next 12 bytes must not start a Bcc or X-Injected line. rfind(x, 0)
    // == 0 is a starts-with test.
    for (size_t eol = text.find("\r\n"); eol != std::string::npos; eol = text.find("\r\n", eol + 2)) {
        const std::string next = text.substr(eol + 2, 12);
        EXPECT_NE(next.rfind("Bcc:", 0), 0u) << text;
        EXPECT_NE(next.rfind("X-Injected", 0), 0u) << text;
    }
    // Only Subject, Sender and Content-Disposition exist; the embedded text created no extra
    // fields.
    EXPECT_EQ(h.FieldCount(), 3u);
}

TEST(Registry, BodyClassFollowsFieldName) {
    // Names are matched case-insensitively ("cc", "BCC", "CONTENT-DISPOSITION"), and an
    // unregistered name such as X-Other gets a Text body.
    const std::pair<const char*, const std::type_info&> cases[] = {
        {"To", typeid(AddressList)},
        {"cc", typeid(AddressList)},
        {"BCC", typeid(AddressList)},
        {"From", typeid(AddressList)},
        {"Reply-To", typeid(AddressList)},
        {"Resent-To", typeid(AddressList)},
        {"resent-cc", typeid(AddressList)},
        {"Resent-Bcc", typeid(AddressList)},
        {"Resent-From", typeid(AddressList)},
        {"Resent-Reply-To", typeid(AddressList)},
        {"Sender", typeid(Mailbox)},
        {"Resent-Sender", typeid(Mailbox)},
        {"Return-Path", typeid(Mailbox)},
        {"Message-ID", typeid(MsgId)},
        {"content-id", typeid(MsgId)},
        {"Resent-Message-ID", typeid(MsgId)},
        {"Date", typeid(DateTime)},
        {"Resent-Date", typeid(DateTime)},
        {"Received", typeid(Stamp)},
        {"Content-Type", typeid(MediaType)},
        {"Content-Transfer-Encoding", typeid(TransferEncodingType)},
        {"CONTENT-DISPOSITION", typeid(DispositionType)},
        {"Subject", typeid(Text)},
        {"X-Other", typeid(Text)},
    };
    for (const auto& [name, type] : cases) {
        Headers h;
        const FieldBody& body = h.FieldBody(name);
        // typeid on a reference to a polymorphic type yields the dynamic class the registry
        // created.
        EXPECT_EQ(typeid(body), type) << name;
    }
}

TEST(Headers, LookupIsCaseInsensitiveAndCreatesAtTheEnd) {
    Headers h;
    h.FieldBody("MIME-Version").SetText("1.0");
    h.FieldBody("Subject").SetText("one");
    // Lookups in any casing return the same body object and create no second field, as the count
    // of 2 shows.
    EXPECT_EQ(&h.FieldBody("subject"), &h.FieldBody("SUBJECT"));
    EXPECT_EQ(h.FieldCount(), 2u);
    // FindField returns null for a missing name, whereas FieldBody creates the field.
    EXPECT_EQ(h.FindField("x-missing"), nullptr);
    // Creating through FieldBody appends at the end, so X-New lands at index 2 after MIME-Version
    // and Subject.
    h.FieldBody("X-New");
    EXPECT_EQ(h.FieldAt(2).Name(), "X-New");
    // AddField appends even when the name is already present, giving two Subject fields; FieldBody
    // then returns the first one.
    h.AddField("Subject", "two");
    EXPECT_EQ(h.FieldCount(), 4u);
    EXPECT_EQ(h.FieldBody("Subject").AsString(), "one");
    // Removes every field matching case-insensitively and returns how many went, here both Subject
    // fields.
    EXPECT_EQ(h.RemoveField("subject"), 2u);
    h.Assemble();
    // A field with an empty body assembles as its name, a colon and a space.
    EXPECT_EQ(h.AsString(), "MIME-Version: 1.0\r\nX-New: \r\n");
}

// A stored header block with folds, duplicates and lines that are not
// fields comes back byte for byte, and fields added after parsing keep the
// stored ones in their order.
TEST(Headers, StoredBlockParsesWithoutLossAndAssemblesBack) {
    // 11 physical lines make 8 entries: two Received fields (the first with two tab
    // continuations), one line that is not a field, two X-Spam duplicates, a two-line Subject, and
    // two lines whose name is empty or contains a space.
    const std::string block =
        "Received: from mx.example.org (mx [10.0.0.1])\r\n"
        "\tby mail.example.com with ESMTP id 42\r\n"
        "\tfor <bob@example.com>; Tue, 4 Feb 2020 10:00:00 +0100\r\n"
        "Received: from a by b; Mon, 3 Feb 2020 09:00:00 -0500\r\n"
        "this line is not a field\r\n"
        "X-Spam: yes\r\n"
        "X-Spam: no\r\n"
        "Subject: a folded\r\n"
        "  subject line\r\n"
        ": no name\r\n"
        "Bad Name: spaces in the name\r\n";
    Message m;
    m.FromString(block);
    m.Parse();
    const Headers& h = m.GetHeaders();
    ASSERT_EQ(h.FieldCount(), 8u);
    EXPECT_EQ(h.FieldAt(0).Name(), "Received");
    // A non-field line stays in its position as a garbage entry, and its text is kept without the
    // line end.
    EXPECT_TRUE(h.FieldAt(2).IsGarbage());
    EXPECT_EQ(h.FieldAt(2).AsString(), "this line is not a field");
    EXPECT_EQ(h.FieldAt(3).Value().AsString(), "yes");
    EXPECT_EQ(h.FieldAt(4).Value().AsString(), "no");
    // Only the CR LF is removed when joining, so the two leading blanks of the continuation stay.
    EXPECT_EQ(h.FieldAt(5).Value().AsString(), "a folded  subject line");  // continuation joined
    EXPECT_TRUE(h.FieldAt(6).IsGarbage());
    EXPECT_TRUE(h.FieldAt(7).IsGarbage());
    // Received is registered as Stamp, so this cast matches the body's class. The from clause
    // keeps its comment and the for clause keeps its angle brackets.
    const auto& stamp = static_cast<const Stamp&>(h.FieldAt(0).Value());
    EXPECT_EQ(stamp.Get(Stamp::kFrom), "mx.example.org (mx [10.0.0.1])");
    EXPECT_EQ(stamp.Get(Stamp::kBy), "mail.example.com");
    EXPECT_EQ(stamp.Get(Stamp::kFor), "<bob@example.com>");
    EXPECT_EQ(stamp.Date().seconds, 1580806800);

    m.Assemble();
    // With no changes, assembly returns the stored bytes exactly, folds and garbage lines
    // included. The block has no empty line, and none is added.
    EXPECT_EQ(m.AsString(), block);

    m.GetHeaders().FieldBody("X-Added").SetText("later");
    m.Assemble();
    // Once the headers are changed, X-Added is appended after the stored fields, and the assembled
    // header block now ends with the empty line that the unchanged original lacked.
    EXPECT_EQ(m.AsString(), block + "X-Added: later\r\n\r\n");
}

TEST(Headers, LineFeedOnlyBlockAndLeadingContinuation) {
    Message m;
    // The leading continuation has no field to join, so it becomes a garbage entry. LF-only line
    // ends are accepted, and the body keeps its own trailing LF.
    m.FromString(" orphan continuation\nA: 1\n b\nB: 2\n\nbody\n");
    m.Parse();
    const Headers& h = m.GetHeaders();
    ASSERT_EQ(h.FieldCount(), 3u);
    EXPECT_TRUE(h.FieldAt(0).IsGarbage());
    EXPECT_EQ(h.FieldAt(1).Value().AsString(), "1 b");
    EXPECT_EQ(m.GetBody().Bytes(), "body\n");
}

TEST(Mailbox, TextForms) {
    struct Case {
        Mailbox box;
        const char* expected;
    } cases[] = {
        {Mailbox("", "bob", "example.com"), "bob@example.com"},
        {Mailbox("Bob Smith", "bob", "example.com"), "Bob Smith <bob@example.com>"},
        {Mailbox("Smith, Bob", "bob", "example.com"), "\"Smith, Bob\" <bob@example.com>"},
        {Mailbox("Bob \"The\" Smith", "bob", "x.org"), "\"Bob \\\"The\\\" Smith\" <bob@x.org>"},
        {Mailbox("J\xC3\xBCrgen M\xC3\xBCller", "jm", "x.de"), "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@x.de>"},
        {Mailbox("No Domain", "local", ""), "No Domain <local>"},
        {Mailbox("Only Name", "", ""), "Only Name <>"},
        {Mailbox("", "odd local", "x.org"), "\"odd local\"@x.org"},
    };
    // cases is not const because Assemble updates each Mailbox's text.
    for (auto& c : cases) {
        c.box.Assemble();
        EXPECT_EQ(c.box.AsString(), c.expected);
    }
    // Return-Path always carries angle brackets, even when empty.
    Headers h;
    auto& path = static_cast<Mailbox&>(h.FieldBody("Return-Path"));
    // "<>" parses as a valid empty path.
    path.SetText("<>");
    EXPECT_TRUE(path.IsParsed());
    // With every part empty, Return-Path still assembles as "<>".
    path.Set("", "", "");
    h.FieldBody("X-After");
    h.Assemble();
    EXPECT_EQ(h.AsString(), "Return-Path: <>\r\nX-After: \r\n");
    path.Set("", "bounce", "example.com");
    h.Assemble();
    EXPECT_EQ(h.AsString(), "Return-Path: <bounce@example.com>\r\nX-After: \r\n");
}

TEST(AddressList, ParsesTheForms) {
    Headers h;
    AddressList& to = h.To();
    to.SetText(
        "\"Smith, Bob\" <bob@example.com>, plain@example.org (Plain Person), "
        "=?utf-8?q?J=C3=BCrgen?= <j@x.de>, Team: a@x.org, b@x.org;, <c@y.org>, local");
    ASSERT_TRUE(to.IsParsed());
    ASSERT_EQ(to.Count(), 6u);
    // At returns the common entry type; IsGroup decides whether the Mailbox or the Group cast
    // applies.
    const auto& bob = static_cast<const Mailbox&>(to.At(0));
    EXPECT_EQ(bob.FullName(), "Smith, Bob");
    EXPECT_EQ(bob.AddrSpec(), "bob@example.com");
    EXPECT_EQ(static_cast<const Mailbox&>(to.At(1)).FullName(), "Plain Person");
    EXPECT_EQ(static_cast<const Mailbox&>(to.At(2)).FullName(), "J\xC3\xBCrgen");
    ASSERT_TRUE(to.At(3).IsGroup());
    const auto& team = static_cast<const Group&>(to.At(3));
    EXPECT_EQ(team.Name(), "Team");
    ASSERT_EQ(team.MailboxCount(), 2u);
    EXPECT_EQ(team.MailboxAt(1).AddrSpec(), "b@x.org");
    EXPECT_EQ(static_cast<const Mailbox&>(to.At(4)).AddrSpec(), "c@y.org");
    EXPECT_EQ(static_cast<const Mailbox&>(to.At(5)).LocalPart(), "local");
}

TEST(AddressList, AddingMailboxesRegeneratesAndEncodesNames) {
    Message m;
    // AddMailbox on a fresh To field. After Assemble both mailboxes are joined by ", " on one
    // line, and the non-ASCII name is written as a base64 encoded word.
    m.GetHeaders().To().AddMailbox(
        "Z\xC3\xBC"
        "ri",
        "z", "ch.example");
    m.GetHeaders().To().AddMailbox("Ann", "ann", "example.com");
    m.Assemble();
    EXPECT_NE(m.AsString().find("To: =?UTF-8?B?WsO8cmk=?= <z@ch.example>, Ann <ann@example.com>\r\n"),
              std::string::npos)
        << m.AsString();
}

TEST(FieldBodies, LenientParseKeepsTextAndEmptiesStructure) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"To", "<<<>>> ,,, @@@"},
        {"Sender", "a@b, c@d"},
        {"Date", "yesterday at noon"},
        {"Message-ID", "<a b>"},
        {"Content-Type", "text"},
        {"Received", "no date here"},
        {"Date", "Mon, 32 Foo 2020 10:00:00 +0000"},
    };
    // Each text breaks its field's grammar. IsParsed stays false, yet the text comes back
    // unchanged on Assemble.
    for (const auto& c : cases) {
        Message m;
        m.GetHeaders().FieldBody(c.name).SetText(c.text);
        EXPECT_FALSE(m.GetHeaders().FieldBody(c.name).IsParsed()) << c.name << ": " << c.text;
        m.Assemble();
        EXPECT_EQ(m.AsString(), std::string(c.name) + ": " + c.text + "\r\n\r\n");
    }
    Headers h;
    // A failed parse leaves no salvaged structure: "<<<" yields zero entries.
    h.To().SetText("<<<");
    EXPECT_EQ(h.To().Count(), 0u);
}

TEST(DateTime, ParsesAndFormats) {
    struct Case {
        const char* text;
        int64_t seconds;
        int zone;
        const char* formatted;
    } cases[] = {
        {"Tue, 4 Feb 2020 10:00:00 +0100", 1580806800, 60, "Tue, 4 Feb 2020 10:00:00 +0100"},
        {"4 Feb 2020 10:00 -0000", 1580810400, 0, "Tue, 4 Feb 2020 10:00:00 +0000"},
        {"Fri, 31 Dec 99 23:59:59 EST", 946702799, -300, "Fri, 31 Dec 1999 23:59:59 -0500"},
        {"sat, 29 feb 2020 00:00:00 GMT (comment)", 1582934400, 0, "Sat, 29 Feb 2020 00:00:00 +0000"},
        {"Thu, 1 Jan 1970 00:00:00 +0530", -19800, 330, "Thu, 1 Jan 1970 00:00:00 +0530"},
        {"Sat, 01 Jan 2000 12:00:60 +0000", 946728059, 0, "Sat, 1 Jan 2000 12:00:59 +0000"},
    };
    // The cases cover a zone name (EST gives -300), -0000 giving 0, a two-digit year read as 1999,
    // lowercase names with a trailing comment, second 60 written back as 59, and a +0530 zone at
    // the epoch: 5*3600 + 30*60 = 19800, so the instant is -19800.
    for (const auto& c : cases) {
        Message m;
        DateTime& d = m.GetHeaders().Date();
        d.SetText(c.text);
        ASSERT_TRUE(d.IsParsed()) << c.text;
        EXPECT_EQ(d.UnixTime(), c.seconds) << c.text;
        EXPECT_EQ(d.ZoneMinutes(), c.zone) << c.text;
        // Parsing does not rewrite the text. Only SetTime followed by Assemble produces the
        // canonical form, with weekday, four-digit year and numeric zone.
        EXPECT_EQ(d.AsString(), c.text);  // the set text is kept
        d.SetTime(d.UnixTime(), d.ZoneMinutes());
        d.Assemble();
        EXPECT_EQ(d.AsString(), c.formatted);
    }
}

TEST(MsgId, ParseAndCreate) {
    Headers h;
    h.MessageId().SetText("<abc.123@mail.example.com>");
    EXPECT_EQ(h.MessageId().LocalPart(), "abc.123");
    EXPECT_EQ(h.MessageId().Domain(), "mail.example.com");
    MsgId a, b;
    // Two calls must produce different ids, each in angle brackets and containing "@".
    a.CreateDefault();
    b.CreateDefault();
    a.Assemble();
    b.Assemble();
    EXPECT_NE(a.AsString(), b.AsString());
    EXPECT_EQ(a.AsString().front(), '<');
    EXPECT_NE(a.AsString().find('@'), std::string::npos);
}

TEST(MediaType, ParametersAndQuoting) {
    Headers h;
    MediaType& ct = h.ContentType();
    ct.SetText("text/plain; charset=utf-8;");  // the trailing ";" is tolerated and kept
    EXPECT_TRUE(ct.IsParsed());
    EXPECT_EQ(ct.Type(), "text");
    // Parameter names are looked up case-insensitively.
    EXPECT_EQ(ct.GetParameter("CHARSET"), "utf-8");
    EXPECT_EQ(ct.AsString(), "text/plain; charset=utf-8;");
    // An existing parameter (charset) is replaced in place and new ones are appended in call
    // order. A value with blanks or parentheses is quoted, and an empty value becomes "".
    ct.SetParameter("name", "my file (1).txt");
    ct.SetParameter("charset", "iso-8859-1");
    ct.SetParameter("empty", "");
    ct.Assemble();
    // Regenerated structured text folds too, never inside the quoted value.
    EXPECT_EQ(ct.AsString(), "text/plain; charset=iso-8859-1; name=\"my file (1).txt\";\r\n empty=\"\"");

    DispositionType& cd = h.ContentDisposition();
    // The filename comes in two sections: *0* is percent-encoded with a charset and *1 is a plain
    // quoted string. Filename joins and decodes them.
    cd.SetText("attachment; filename*0*=utf-8''B%C3%A4r%20; filename*1=\"und Wolf.txt\"; size=12");
    EXPECT_TRUE(cd.IsAttachment());
    EXPECT_EQ(cd.Filename(), "B\xC3\xA4r und Wolf.txt");
    EXPECT_EQ(cd.GetParameter("size"), "12");
    // Setting the filename replaces both sections with one extended filename*= parameter; size is
    // kept after it.
    cd.SetFilename("R\xC3\xA9sum\xC3\xA9.pdf");  // raw UTF-8 is carried as RFC 2231
    cd.Assemble();
    EXPECT_EQ(cd.AsString(), "attachment; filename*=utf-8''R%C3%A9sum%C3%A9.pdf;\r\n size=12");

    h.ContentTransferEncoding().SetText("Quoted-printable");
    // The encoding name is matched case-insensitively, and the stored text keeps the casing it was
    // set with.
    EXPECT_EQ(h.ContentTransferEncoding().Encoding(), TransferEncoding::kQuotedPrintable);
    EXPECT_EQ(h.ContentTransferEncoding().AsString(), "Quoted-printable");
}

TEST(MediaType, BoundaryConstruction) {
    // Level digits, 4 base-36 time digits (least significant first) and 16
    // characters from four Park-Miller steps after the seed.
    const uint64_t t = 1580806800;  // base 36, least significant first: "0ICT"...
    std::string timeDigits;
    // Four base-36 digits, least significant first, so only t modulo 36^4 shows in the boundary.
    for (uint64_t v = t, k = 0; k < 4; ++k, v /= 36) timeDigits += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
    const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$%";
    // The seed is the third argument plus the fixed constant, advanced one Park-Miller step, so
    // different counters give different random digits.
    uint64_t x = (1 + 444444444ull) * 16807 % 2147483647;
    std::string random;
    for (int v = 0; v < 4; ++v) {
        x = x * 16807 % 2147483647;
        // Each step's low 24 bits supply four 6-bit indices into the 64-character alphabet, lowest
        // bits first.
        for (int k = 0; k < 4; ++k) random += alphabet[(x & 0xFFFFFF) >> (6 * k) & 63];
    }
    // The level is written as two digits with a leading zero (7 gives "07").
    EXPECT_EQ(MakeBoundary(7, t, 1), "------------Boundary-07=_" + timeDigits + random);
    EXPECT_EQ(MakeBoundary(12, t, 1).substr(0, 25), "------------Boundary-12=_");

    MediaType ct;
    ct.SetText("multipart/mixed");
    const std::string b0 = ct.CreateBoundary(0);
    EXPECT_EQ(b0.substr(0, 25), "------------Boundary-00=_");
    // 25 prefix characters, 4 time digits and 16 random characters make 45.
    EXPECT_EQ(b0.size(), 45u);
    // CreateBoundary both returns the boundary and stores it as the boundary parameter.
    EXPECT_EQ(ct.Boundary(), b0);
    EXPECT_EQ(ct.CreateBoundary(1).substr(0, 25), "------------Boundary-01=_");
    // Same second, different counter: different boundaries.
    EXPECT_NE(ct.CreateBoundary(0), b0);
    ct.Assemble();
    // The stored boundary is written as a quoted parameter value.
    EXPECT_EQ(ct.AsString().substr(0, 27), "multipart/mixed; boundary=\"");
}

}  // namespace
}  // namespace Talvex::Mime
