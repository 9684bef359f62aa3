// Encoder throughput against OpenSSL's EVP_EncodeBlock in the same run, and
// the assembly of a 20 MB message with five attachments. Prints MB/s and
// ratios. Plain main: each figure is the best of several repetitions.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "mime/mimepp.h"

using namespace Talvex::Mime;

namespace {

// Runs fn reps times and keeps the shortest wall time on the steady clock, so one slow repetition
// does not raise the figure. With reps of 0 it returns the 1e30 start value.
double BestSeconds(int reps, const std::function<void()>& fn) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// Uses decimal megabytes: 16 << 20 = 16,777,216 bytes in 0.01 s gives about 1677.7 MB/s.
double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// The fixed seed gives the same bytes on every run. Filling goes eight bytes per 64-bit draw, so
// when n is not a multiple of 8 the last n % 8 bytes stay '\0'. Every size used here is a multiple
// of 8.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

// Mail-like text: mostly printable ASCII, some accented letters, CR LF lines.
std::string TextLike(size_t n) {
    // The fixed seed makes the text repeat from run to run. The word list mixes plain ASCII with
    // bytes above 0x7F and an '=' sign, and quoted-printable has to escape both.
    std::mt19937 rng(5);
    const std::string words[] = {"the ",     "Zahlung ", "r\xC3\xA9sum\xC3\xA9 ", "invoice, ", "K\xC3\xB6ln ", "= ",
                                 "meeting ", "(draft) ", "2020-02-04 ",           "please "};
    std::string s;
    s.reserve(n + 64);
    size_t col = 0;
    while (s.size() < n) {
        const std::string& w = words[rng() % std::size(words)];
        s += w;
        col += w.size();
        // A line ends once its column passes a limit drawn anew each time from 60 to 89, so line
        // lengths vary.
        if (col > 60 + rng() % 30) {
            s += "\r\n";
            col = 0;
        }
    }
    // Cuts off the overshoot of the last word, which can split a multi-byte sequence or a CR LF
    // pair at the end.
    s.resize(n);
    return s;
}

// Each timed lambda stores a result here. The volatile write keeps the encoders' output in use, so
// the work cannot be dropped as dead code.
volatile size_t g_sink;

}  // namespace

int main() {
    const size_t n = 16 << 20;
    const std::string data = RandomBytes(n, 1);
    const int reps = 7;

    // EVP_EncodeBlock writes 4 characters per 3-byte group plus a terminating NUL, and n / 3 + 1
    // rounds a partial group up. For n = 16,777,216 that is 4 * 5,592,406 + 1 = 22,369,625 bytes.
    std::string ssl_out(4 * (n / 3 + 1) + 1, '\0');
    const double t_ssl = BestSeconds(reps, [&] {
        // The int cast needs n at or below INT_MAX. The returned length leaves out the NUL.
        g_sink = static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ssl_out.data()),
                                                     reinterpret_cast<const unsigned char*>(data.data()),
                                                     static_cast<int>(n)));
    });
    // EncodeTo writes into this buffer, which is made once outside the timing. Encode below
    // produces a new result on every call, so its row also pays for that.
    std::string out(Base64::EncodedSize(n), '\0');
    const double t_b64 = BestSeconds(reps, [&] {
        Base64::EncodeTo(data.data(), n, out.data());
        g_sink = out.size();
    });
    const double t_b64_string = BestSeconds(reps, [&] { g_sink = Base64::Encode(data).size(); });

    const std::string text = TextLike(n);
    const double t_qp_text = BestSeconds(reps, [&] { g_sink = QuotedPrintable::Encode(text).size(); });
    // Random binary runs only 3 repetitions. Its ratios still divide by the OpenSSL base64 time.
    const double t_qp_bin = BestSeconds(3, [&] { g_sink = QuotedPrintable::Encode(data).size(); });

    std::printf("input: %zu MB per run, best of %d\n", n >> 20, reps);
    std::printf("%-44s %9.1f MB/s\n", "OpenSSL EVP_EncodeBlock (no line breaks)", MBps(n, t_ssl));
    // Ratios are OpenSSL's time over ours, so a value above 1 means faster: 0.010 s against 0.005
    // s prints 2.00x.
    std::printf("%-44s %9.1f MB/s  ratio %.2fx OpenSSL\n", "Base64::EncodeTo (72-char lines, CR LF)", MBps(n, t_b64),
                t_ssl / t_b64);
    std::printf("%-44s %9.1f MB/s  ratio %.2fx OpenSSL\n", "Base64::Encode (into a new string)", MBps(n, t_b64_string),
                t_ssl / t_b64_string);
    std::printf("%-44s %9.1f MB/s  ratio %.2fx OpenSSL base64\n", "QuotedPrintable::Encode, mail-like text",
                MBps(n, t_qp_text), t_ssl / t_qp_text);
    std::printf("%-44s %9.1f MB/s  ratio %.2fx OpenSSL base64\n", "QuotedPrintable::Encode, random binary",
                MBps(n, t_qp_bin), t_ssl / t_qp_bin);

    // A 20 MB message: five 4 MB attachments moved into their bodies and
    // encoded straight into the output while assembling.
    const size_t attachment = 4 << 20;
    std::vector<std::string> attachments;
    for (unsigned i = 0; i < 5; ++i) attachments.push_back(RandomBytes(attachment, 10 + i));
    const std::string plain = TextLike(20000);
    // Builds a fresh message on each call, so every timed Assemble starts from unassembled parts.
    // With pre_encoded the body gets base64 text made here, outside the timing. Otherwise the raw
    // bytes are moved in and encoded during Assemble.
    auto build = [&](bool pre_encoded) {
        auto m = std::make_unique<Message>();
        Headers& h = m->GetHeaders();
        h.FieldBody("MIME-Version").SetText("1.0");
        h.From().AddMailbox("Sender", "s", "example.com");
        h.To().AddMailbox("Recipient", "r", "example.com");
        h.Subject().SetText("Five attachments");
        h.ContentType().SetText("multipart/mixed");
        h.ContentType().CreateBoundary(0);
        auto text_part = std::make_unique<BodyPart>();
        text_part->GetHeaders().ContentType().SetText("text/plain; charset=utf-8;");
        text_part->GetHeaders().ContentTransferEncoding().SetText("Quoted-printable");
        text_part->GetBody().SetContent(plain, TransferEncoding::kQuotedPrintable);
        m->GetBody().AddBodyPart(std::move(text_part));
        for (unsigned i = 0; i < 5; ++i) {
            auto part = std::make_unique<BodyPart>();
            part->GetHeaders().ContentType().SetText("application/octet-stream");
            part->GetHeaders().ContentTransferEncoding().SetText("Base64");
            part->GetHeaders().ContentDisposition().SetText("attachment");
            part->GetHeaders().ContentDisposition().SetFilename("file" + std::to_string(i) + ".bin");
            // Taking a copy per build keeps the attachments intact for later rounds and for the
            // encoder-only timings below. Only the copy is moved into the body.
            std::string copy = attachments[i];  // stands for the bytes read from the store
            if (pre_encoded) part->GetBody().SetBytes(Base64::Encode(copy));
            else part->GetBody().SetContent(std::move(copy), TransferEncoding::kBase64);
            m->GetBody().AddBodyPart(std::move(part));
        }
        return m;
    };
    // 20,971,520 raw bytes. Assembly MB/s counts the attachments before encoding, not the text
    // part or the document size.
    const size_t total = 5 * attachment;
    // Reading the attachments from the store is outside the measurement: the
    // messages are built first, then only Assemble is timed.
    double t_assemble = 1e30, t_assemble_pre = 1e30;
    size_t doc_size = 0, capacity = 0;
    // Five rounds, each building both messages untimed and timing a single Assemble of each. The
    // best time over the five rounds is kept.
    for (int r = 0; r < 5; ++r) {
        auto m = build(false);
        t_assemble = std::min(t_assemble, BestSeconds(1, [&] { m->Assemble(); }));
        doc_size = m->AsString().size();
        capacity = m->AsString().capacity();
        auto p = build(true);
        t_assemble_pre = std::min(t_assemble_pre, BestSeconds(1, [&] { p->Assemble(); }));
    }
    // The encoder alone, into fresh strings like the document's: the bound
    // that assembly should reach if it adds no copies of its own.
    const double t_encode_only = BestSeconds(reps, [&] {
        for (const auto& a : attachments) g_sink = Base64::Encode(a).size();
    });
    const double t_ssl_only = BestSeconds(reps, [&] {
        for (const auto& a : attachments) {
            std::string o(4 * (a.size() / 3 + 1) + 1, '\0');
            g_sink = static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(o.data()),
                                                         reinterpret_cast<const unsigned char*>(a.data()),
                                                         static_cast<int>(a.size())));
        }
    });
    // A capacity within 4096 bytes of the size is reported as reserved once: a 28,000,000-byte
    // document in a 28,003,000-byte buffer prints "no regrowth".
    std::printf("\n20 MB message, 5 x 4 MB attachments, document %.1f MB (buffer %s)\n", doc_size / 1e6,
                capacity <= doc_size + 4096 ? "reserved once, no regrowth" : "regrown");
    std::printf("%-44s %9.1f MB/s\n", "Base64::Encode of the 5 attachments", MBps(total, t_encode_only));
    std::printf("%-44s %9.1f MB/s\n", "OpenSSL EVP_EncodeBlock of the same", MBps(total, t_ssl_only));
    // Encoder-alone time over assembly time, so 1.00x means assembly added no cost beyond encoding
    // the attachments.
    std::printf("%-44s %9.1f MB/s  ratio %.2fx encoder alone, %.2fx OpenSSL\n", "Assemble, content set by move",
                MBps(total, t_assemble), t_encode_only / t_assemble, t_ssl_only / t_assemble);
    std::printf("%-44s %9.1f MB/s  ratio %.2fx encoder alone (encoding not timed)\n",
                "Assemble, pre-encoded bytes (copy only)", MBps(total, t_assemble_pre), t_encode_only / t_assemble_pre);
    return 0;
}
