#include "mime/quoted_printable.h"

#include "mime/internal/charset.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Talvex::Mime {
namespace {

enum Class : uint8_t { kEncoded = 0, kLiteral = 1, kBreak = 2 };

struct ClassTable {
    std::array<uint8_t, 256> cls{};
    constexpr ClassTable() {
        for (auto& c : cls) c = kEncoded;
        for (const char* p = " %&'()*+,-./:;<>?_"; *p != 0; ++p) cls[static_cast<unsigned char>(*p)] = kLiteral;
        for (int c = '0'; c <= '9'; ++c) cls[c] = kLiteral;
        for (int c = 'A'; c <= 'Z'; ++c) cls[c] = kLiteral;
        for (int c = 'a'; c <= 'z'; ++c) cls[c] = kLiteral;
        cls['\r'] = kBreak;
        cls['\n'] = kBreak;
    }
};
constexpr ClassTable kClasses;
constexpr char kHex[] = "0123456789ABCDEF";

// Each byte's output as one 32-bit word: up to three characters and, in the
// top byte, their count; kSpecial marks the bytes that depend on what
// follows (space, CR, LF). Copying the whole word and advancing by the count
// keeps the common path free of branches on the byte's class.
constexpr uint32_t kSpecial = 0x80;
struct EncodingTable {
    std::array<uint32_t, 256> word{};
    constexpr EncodingTable() {
        for (int c = 0; c < 256; ++c) {
            const auto u = static_cast<uint32_t>(c);
            word[c] = kClasses.cls[c] == kLiteral
                          ? (u | 1u << 24)
                          : (uint32_t{'='} | uint32_t(kHex[c >> 4]) << 8 | uint32_t(kHex[c & 15]) << 16 | 3u << 24);
        }
        word[' '] |= kSpecial << 24;
        word['\r'] |= kSpecial << 24;
        word['\n'] |= kSpecial << 24;
    }
};
constexpr EncodingTable kEncoding;

}  // namespace

size_t QuotedPrintable::MaxEncodedSize(size_t n) {
    // Three characters per byte, plus a soft break (3) per 25 encoded bytes.
    return 3 * n + 3 * (n / 25 + 1);
}

namespace {

constexpr size_t kMaxLine = QuotedPrintable::kMaxLine;

// The state of one encoding: the input, where the output goes in the local
// buffer, and the column of the line being written.
struct QpEncoder {
    const unsigned char* in;
    size_t n;
    char* dst;
    size_t col = 0;

    bool LineEndAt(size_t i) const { return i + 1 < n && in[i] == '\r' && in[i + 1] == '\n'; }

    // Eight literal bytes at once, when none of them is a line break and
    // the last is not a space that a line end might follow.
    void CopyLiteralRuns(size_t& i, const char* limit) {
        const auto& cls8 = kClasses.cls;
        while (i + 8 <= n && col + 8 <= kMaxLine - 1 && dst <= limit &&
               (cls8[in[i]] & cls8[in[i + 1]] & cls8[in[i + 2]] & cls8[in[i + 3]] & cls8[in[i + 4]] & cls8[in[i + 5]] &
                cls8[in[i + 6]] & cls8[in[i + 7]]) == kLiteral &&
               in[i + 7] != ' ') {
            std::memcpy(dst, in + i, 8);
            dst += 8;
            col += 8;
            i += 8;
        }
    }

    // A byte that is neither an ordinary one nor far from the line's end: a
    // space, a line break, or anything that may need a soft break first.
    // Returns the index of the last byte it took.
    size_t EncodeSpecial(size_t i) {
        const unsigned char c = in[i];
        if (c == ' ' && col + 1 <= kMaxLine - 1 && i + 1 < n && in[i + 1] != '\r') {
            *dst++ = ' ';  // not before a line end, so literal
            ++col;
            return i;
        }
        uint8_t cls = kClasses.cls[c];
        if (cls == kBreak) {
            if (LineEndAt(i)) {
                *dst++ = '\r';
                *dst++ = '\n';
                col = 0;
                return i + 1;
            }
            cls = kEncoded;  // a lone CR or LF is data, not a line end
        }
        size_t width = cls == kLiteral ? 1 : 3;
        // Only a space or a character near the line's end needs to know what
        // follows it.
        if (c == ' ' || col + width > kMaxLine - 1) {
            const bool lastOnLine = i + 1 == n || LineEndAt(i + 1);
            if (c == ' ' && lastOnLine) {
                cls = kEncoded;
                width = 3;
            }
            if (col + width > (lastOnLine ? kMaxLine : kMaxLine - 1)) {
                *dst++ = '=';
                *dst++ = '\r';
                *dst++ = '\n';
                col = 0;
            }
        }
        if (cls == kLiteral) {
            *dst++ = static_cast<char>(c);
        } else {
            dst[0] = '=';
            dst[1] = kHex[c >> 4];
            dst[2] = kHex[c & 15];
            dst += 3;
        }
        col += width;
        return i;
    }
};

}  // namespace

void QuotedPrintable::EncodeAppend(std::string_view data, std::string& out) {
    // Encode into a small local buffer and append it in blocks: keeps the
    // output string's growth amortised without over-allocating it.
    char buf[16384];
    char* const limit = buf + sizeof(buf) - 16;
    QpEncoder e{reinterpret_cast<const unsigned char*>(data.data()), data.size(), buf};
    for (size_t i = 0; i < e.n; ++i) {
        if (e.dst > limit) {
            out.append(buf, static_cast<size_t>(e.dst - buf));
            e.dst = buf;
        }
        e.CopyLiteralRuns(i, limit);
        if (i >= e.n) break;
        const uint32_t word = kEncoding.word[e.in[i]];
        const uint32_t count = word >> 24;
        if (count + e.col <= kMaxLine - 1) {  // neither special nor near the line's end
            std::memcpy(e.dst, &word, 4);
            e.dst += count;
            e.col += count;
            continue;
        }
        i = e.EncodeSpecial(i);
    }
    out.append(buf, static_cast<size_t>(e.dst - buf));
}

std::string QuotedPrintable::Encode(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 8 + 16);
    EncodeAppend(data, out);
    return out;
}

std::string QuotedPrintable::Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t literalBlanks = 0;  // trailing blanks of out that were written literally
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Transport may add trailing blanks; they are not data.
            out.resize(out.size() - literalBlanks);
            literalBlanks = 0;
            out.push_back(c);
            continue;
        }
        if (c != '=') {
            literalBlanks = (c == ' ' || c == '\t') ? literalBlanks + 1 : 0;
            out.push_back(c);
            continue;
        }
        literalBlanks = 0;
        if (i + 2 < n && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
            continue;
        }
        // Soft line break: "=", optional blanks, then CR LF or LF.
        size_t j = i + 1;
        while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') {
            i = j + 1;
        } else if (j < n && text[j] == '\n') {
            i = j;
        } else if (j == n) {
            i = j;
        } else {
            out.push_back('=');
        }
    }
    return out;
}

}  // namespace Talvex::Mime
