// Bounded fuzzing of the lenient parser: random and truncated header blocks
// and bodies never crash it, lose nothing while unmodified, and keep memory
// proportional to the input.
#include <gtest/gtest.h>

#include <random>

#include "alloc_count.h"
#include "mime/mimepp.h"

namespace Talvex::Mime {
namespace {

// Two whole messages used as starting points for mutation. The first stacks nested multiparts, an
// encapsulated message, encoded words, a group, folded lines, RFC 2231 continued parameters and
// quoted-printable and base64 bodies. The second uses bare LF line ends.
const char* kSeeds[] = {
    "From: \"A, B\" <a@b.c>, =?utf-8?q?J=C3=BC?= <j@x>\r\nTo: g: x@y, z@w;\r\nSubject: s\r\n  folded\r\n"
    "Date: Tue, 4 Feb 2020 10:00:00 +0100\r\nReceived: from a by b; Mon, 3 Feb 2020 09:00:00 -0500\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npre\r\n--b1\r\nContent-Type: multipart/alternative;"
    " boundary=b2\r\n\r\n--b2\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "a=3Db=\r\nc\r\n--b2--\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\nContent-Type: "
    "multipart/mixed; boundary=b3\r\n\r\n--b3\r\n\r\nx\r\n--b3--\r\n--b1\r\nContent-Type: application/x;"
    " name*0*=utf-8''a%20b; name*1=c\r\nContent-Disposition: attachment; filename=\"f.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b1--\r\nepi\r\n",
    "Message-ID: <x@y>\nReturn-Path: <>\nSender: <s@t>\nContent-Type: text/plain; charset=\"utf-8\"\n\nbody\n",
};

// Fragments spliced in by Mutate and RandomText: line ends, delimiters and tokens the header and
// boundary scanners look for, plus two lone high bytes.
const char* kPieces[] = {"\r\n",
                         "\n",
                         ": ",
                         " ",
                         "\t",
                         "--",
                         "--b1",
                         "--b2--",
                         "=?",
                         "?=",
                         "?q?",
                         "<",
                         ">",
                         "\"",
                         "(",
                         ")",
                         ";",
                         ",",
                         "@",
                         "=",
                         "\\",
                         "\r\n\r\n",
                         "Content-Type: multipart/mixed; boundary=b1",
                         "message/rfc822",
                         "filename*0*=",
                         "%",
                         "\xC3",
                         "\xFF"};

// Takes its own copy of s and applies 1 to 8 random edits. Each edit picks a position in [0, size]
// and one of four actions. A truncation or erase can empty the string; later edits then use
// position 0, the byte overwrite does nothing and an insert puts a piece at the front.
std::string Mutate(std::mt19937& rng, std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        // The position may equal s.size(), so an insert can append at the end; the overwrite below
        // checks at < size for that reason.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
        case 0: s.resize(at); break;  // truncate
        case 1:
            if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng() & 0xFF);
            break;
        case 2: s.insert(at, kPieces[rng() % std::size(kPieces)]); break;
        // std::string::erase clamps the count to the bytes left, so erasing up to 15 bytes near
        // the end never throws.
        default: s.erase(at, rng() % 16); break;
        }
    }
    return s;
}

// Builds 0 to 199 items, about one in three taken from kPieces and the rest single random bytes.
// The result can be empty and has no header structure unless a piece happens to supply it.
std::string RandomText(std::mt19937& rng) {
    std::string s;
    const size_t pieces = rng() % 200;
    for (size_t k = 0; k < pieces; ++k) {
        if (rng() % 3 == 0) s += kPieces[rng() % std::size(kPieces)];
        else s.push_back(static_cast<char>(rng() & 0xFF));
    }
    return s;
}

// Touches every structured view, as a converter carrying headers over would.
void Walk(Entity& e, int depth = 0) {
    Headers& h = e.GetHeaders();
    for (size_t i = 0; i < h.FieldCount(); ++i) {
        FieldBody& body = h.FieldAt(i).Value();
        // Only Text and DispositionType bodies have a decoded view pulled here; the results are
        // discarded, since the check is that computing them finishes without crashing.
        if (auto* t = dynamic_cast<Text*>(&body)) (void)t->Decoded();
        if (auto* d = dynamic_cast<DispositionType*>(&body)) (void)d->Filename();
    }
    (void)e.GetBody().Decoded();
    // Recurses into every body part and into an encapsulated message, so every nested entity gets
    // the same treatment.
    for (size_t i = 0; i < e.GetBody().BodyPartCount(); ++i) Walk(e.GetBody().BodyPartAt(i), depth + 1);
    if (Message* m = e.GetBody().GetMessage()) Walk(*m, depth + 1);
}

// Parses, walks and reassembles input unchanged, then changes one header and checks that the
// regenerated text stays bounded in size and parses and walks again.
void Check(const std::string& input) {
    Message m;
    m.FromString(input);
    m.Parse();
    Walk(m);
    m.Assemble();
    // ASSERT rather than EXPECT, so the remaining steps are skipped for this input once the
    // byte-for-byte round trip fails.
    ASSERT_EQ(m.AsString(), input);  // unmodified: nothing lost, nothing added
    // A header change after parsing, so the next Assemble has to produce a modified document
    // rather than the stored text.
    m.GetHeaders().FieldBody("X-Fuzz").SetText("1");
    m.Assemble();
    const std::string regenerated = m.AsString();
    // Growth bound: a 100-byte input may assemble to at most 2 * 100 + 1024 = 1224 bytes.
    EXPECT_LE(regenerated.size(), 2 * input.size() + 1024);
    Message again;
    again.FromString(regenerated);
    again.Parse();
    Walk(again);
}

TEST(Fuzz, MutatedAndRandomDocuments) {
    // A fixed seed gives every run the same 15000 inputs, and SCOPED_TRACE(round) names the
    // failing round so it can be replayed.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 15000; ++round) {
        // Rounds 2, 5, 8 and so on (one in three) use random text. The others mutate a seed chosen
        // by round % 2.
        const std::string input = round % 3 == 2 ? RandomText(rng) : Mutate(rng, kSeeds[round % std::size(kSeeds)]);
        SCOPED_TRACE(round);
        Check(input);
        // Stops at the first fatal failure inside Check instead of reporting thousands of
        // follow-on rounds.
        if (HasFatalFailure()) return;
    }
}

TEST(Fuzz, EveryTruncationOfTheSeeds) {
    for (const char* seed : kSeeds) {
        const std::string s = seed;
        // n runs from 0 through the full length, so the empty string and the whole seed are both
        // checked. Cuts between them can split a CR LF, an encoded word or a boundary line.
        for (size_t n = 0; n <= s.size(); ++n) Check(s.substr(0, n));
    }
}

// Long runs of the constructs the header readers search for (unclosed
// encoded words, numbered RFC 2231 sections, nested comments, unclosed
// quotes): parsed and walked like any other input.
TEST(Fuzz, LongRepetitiveHeaders) {
    auto repeat = [](const std::string& piece, size_t times) {
        std::string s;
        for (size_t k = 0; k < times; ++k) s += piece;
        return s;
    };
    std::string params;
    // 20000 distinct names p0 to p19999, each given as a one-section RFC 2231 extended value.
    for (int k = 0; k < 20000; ++k) params += "; p" + std::to_string(k) + "*0*=utf-8''%41";
    // Subject holds 40000 encoded-word openers that never close. To holds 20000 unterminated
    // encoded words followed by 30000 unclosed comment openers. Cc opens a quote that never
    // closes. Both structured fields after that carry all 20000 parameters.
    const std::string doc = "Subject: " + repeat("=?a?q?", 40000) + "\r\nTo: " + repeat("=?utf-8?q?x ", 20000) + ", " +
                            repeat("(", 30000) + "\r\nCc: \"" + repeat("a, ", 30000) + "\r\nContent-Type: text/plain" +
                            params + "\r\nContent-Disposition: attachment" + params + "\r\n\r\nbody";
    Check(doc);
    Message m;
    m.FromString(doc);
    m.Parse();
    // All 20000 parameters survive despite the malformed fields before them, and the last one is
    // percent-decoded.
    EXPECT_EQ(m.GetHeaders().ContentType().Parameters().size(), 20000u);
    EXPECT_EQ(m.GetHeaders().ContentType().GetParameter("p19999"), "A");
}

TEST(Fuzz, DeepNestingStaysWithinStackAndMemory) {
    // Thousands of nested multiparts, each level with its own boundary, and a
    // large leaf at the bottom.
    const int levels = 3000;
    // doc grows by one header and one opening delimiter per level. tail is prepended, so closing
    // delimiters come out innermost first: after two levels tail is
    // "\r\n--L1--\r\n\r\n--L0--\r\n".
    std::string doc, tail;
    for (int i = 0; i < levels; ++i) {
        doc += "Content-Type: multipart/mixed; boundary=L" + std::to_string(i) + "\r\n\r\n--L" + std::to_string(i) +
               "\r\n";
        tail = "\r\n--L" + std::to_string(i) + "--\r\n" + tail;
    }
    // A 1 MiB leaf at the bottom, so the memory bound below has to scale with the document's
    // bytes, not with its level count.
    doc += "Content-Type: text/plain\r\n\r\n" + std::string(1 << 20, 'x') + tail;
    // The baseline is taken after doc is built and the peak is reset, so the peak covers only
    // parsing and assembling inside the block.
    const size_t before = Testing::LiveHeapBytes();
    Testing::ResetPeak();
    {
        Message m;
        m.FromString(doc);
        m.Parse();
        size_t depth = 0;
        // Follows the first child downward and counts the levels the parser split. The count must
        // not exceed Body::kMaxNesting, and the assembled text must still equal doc.
        for (Entity* e = &m; e->GetBody().BodyPartCount() > 0; e = &e->GetBody().BodyPartAt(0)) ++depth;
        EXPECT_LE(depth, static_cast<size_t>(Body::kMaxNesting));
        m.Assemble();
        EXPECT_EQ(m.AsString(), doc);
    }
    // Peak heap growth must stay below 40 times the document size; m has already been destroyed
    // when this is checked.
    EXPECT_LT(Testing::PeakHeapBytes() - before, 40 * doc.size());
}

}  // namespace
}  // namespace Talvex::Mime
