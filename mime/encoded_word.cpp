/*
 * Encodes and decodes RFC 2047 encoded words of the form "=?charset?B|Q?text?=". WordLength
 * recognises a word with bounded scanning, Parse splits it into a charset, an encoding letter and
 * decoded bytes, and DecodeText decodes every word in a header text to UTF-8 while dropping blanks
 * between adjacent words. Assemble splits decoded_ into as many space-separated words as needed so
 * that each stays within kMaxWordLength and, for UTF-8, never splits a character.
 */
#include "mime/encoded_word.h"

#include "mime/base64.h"
#include "mime/internal/charset.h"

namespace Talvex::Mime {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

size_t CharLength(std::string_view s, size_t i, bool utf8) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // Continuation bytes, bytes from 0xF8 up, and sequences that are truncated or malformed all
    // count as one byte, so the caller always advances; 0xC3 0xA9 counts as 2.
    if (!utf8 || lead < 0xC0) return 1;
    size_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    if (i + len > s.size()) return 1;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return len;
}

void AppendQ(std::string_view bytes, std::string& out) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out.push_back('_');
        } else if (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_') {
            out.push_back(ch);
        } else {
            out.push_back('=');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

std::string DecodeQ(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out.push_back(' ');
        } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Length of the encoded word starting at text[0], or 0 if none starts there.
// The search is bounded (real words are at most 75 characters; some mailers
// write longer ones), so decoding stays linear on hostile text.
size_t WordLength(std::string_view text) {
    // The shortest word, with a one-letter charset and empty text, is 8 characters long.
    if (text.size() < 8 || text[0] != '=' || text[1] != '?') return 0;
    text = text.substr(0, 4096);
    const size_t q1 = text.find('?', 2);
    // This rejects an empty charset and requires "?B?" or "?Q?" after it.
    if (q1 == std::string_view::npos || q1 == 2 || q1 + 3 > text.size() || text[q1 + 2] != '?') return 0;
    const char enc = text[q1 + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return 0;
    const size_t end = text.find("?=", q1 + 3);
    if (end == std::string_view::npos) return 0;
    for (size_t i = 2; i < end; ++i)
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') return 0;
    return end + 2;
}

}  // namespace

std::string EncodedWord::Assemble() const {
    const std::string prefix = "=?" + charset_ + "?" + std::string(1, encoding_) + "?";
    // room is what remains for encoded text after the prefix and "?="; if that would be under 4,
    // room is 4, so a word can still hold one Base64 quantum.
    const size_t room = prefix.size() + 2 + 4 < kMaxWordLength ? kMaxWordLength - prefix.size() - 2 : 4;
    const bool utf8 = EqualsNoCase(charset_, "utf-8");
    const bool b = encoding_ == 'B' || encoding_ == 'b';
    std::string out;
    std::string chunk;  // decoded bytes of the current word
    std::string piece;
    size_t encodedLen = 0;
    auto flush = [&] {
        if (!out.empty()) out.push_back(' ');
        out += prefix;
        if (b) Base64::EncodeLineAppend(chunk, out);
        else AppendQ(chunk, out);
        out += "?=";
        chunk.clear();
        encodedLen = 0;
    };
    for (size_t i = 0; i < decoded_.size();) {
        const size_t len = CharLength(decoded_, i, utf8);
        const std::string_view ch(decoded_.data() + i, len);
        size_t grown;
        if (b) {
            // This is the Base64 length of chunk plus the new character; 45 bytes plus 1 gives 64.
            grown = (chunk.size() + len + 2) / 3 * 4;
        } else {
            piece.clear();
            AppendQ(ch, piece);
            grown = encodedLen + piece.size();
        }
        // Flushing only a non-empty chunk means a character wider than room still gets a word of
        // its own.
        if (grown > room && !chunk.empty()) {
            flush();
            grown = b ? (len + 2) / 3 * 4 : piece.size();
        }
        chunk += ch;
        encodedLen = grown;
        i += len;
    }
    // Empty text still yields one empty word.
    if (!chunk.empty() || out.empty()) flush();
    return out;
}

bool EncodedWord::Parse(std::string_view text) {
    const size_t len = WordLength(text);
    if (len == 0 || len != text.size()) return false;
    const size_t q1 = text.find('?', 2);
    std::string charset(text.substr(2, q1 - 2));
    // RFC 2231 allows a language after "*".
    if (const size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);
    const char enc = text[q1 + 1];
    const std::string_view body = text.substr(q1 + 3, len - 2 - (q1 + 3));
    charset_ = std::move(charset);
    encoding_ = enc;
    decoded_ = (enc == 'B' || enc == 'b') ? Base64::Decode(body) : DecodeQ(body);
    return true;
}

std::string EncodedWord::DecodeText(std::string_view text) {
    std::string out;
    size_t i = 0;
    size_t afterWord = std::string_view::npos;  // out size right after the last decoded word
    while (i < text.size()) {
        const size_t len = text[i] == '=' ? WordLength(text.substr(i)) : 0;
        std::string utf8;
        EncodedWord word;
        // If parsing or charset conversion fails, the '=' is copied literally and scanning goes on
        // from the next character.
        if (len > 0 && word.Parse(text.substr(i, len)) && CharsetToUtf8(word.charset_, word.decoded_, utf8)) {
            // Text that is only whitespace between two decoded words is removed, so "=?a?Q?x?=
            // =?a?Q?y?=" gives "xy" when the charset converts.
            if (afterWord != std::string_view::npos && out.find_first_not_of(" \t\r\n", afterWord) == std::string::npos)
                out.resize(afterWord);
            out += utf8;
            afterWord = out.size();
            i += len;
            continue;
        }
        // Any character that is not whitespace ends the adjacency, so the blanks before the next
        // word are kept.
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') afterWord = std::string_view::npos;
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace Talvex::Mime
