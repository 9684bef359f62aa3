#include "mime/internal/lex.h"

#include <cstring>
#include <vector>

namespace Talvex::Mime::Lex {

void SkipCfws(std::string_view s, size_t& i, std::string* comment) {
    while (i < s.size()) {
        if (IsBlank(s[i])) {
            ++i;
            continue;
        }
        if (s[i] != '(') return;
        int depth = 0;
        std::string text;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '\\' && i + 1 < s.size()) {
                text.push_back(s[++i]);
                continue;
            }
            if (c == '(' && depth++ == 0) continue;
            if (c == ')' && --depth == 0) {
                ++i;
                break;
            }
            text.push_back(c);
        }
        if (comment != nullptr) *comment = std::move(text);
    }
}

std::string ReadQuoted(std::string_view s, size_t& i) {
    std::string out;
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            break;
        }
        if (c == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

std::string_view ReadAtom(std::string_view s, size_t& i, const char* specials) {
    const size_t start = i;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c == 0x7F || std::strchr(specials, s[i]) != nullptr) break;
        ++i;
    }
    return s.substr(start, i - start);
}

std::string Quote(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\r' || c == '\n') c = ' ';
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string QuoteIfNeeded(std::string_view value, const char* specials) {
    bool plain = !value.empty();
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::strchr(specials, c) != nullptr) plain = false;
    }
    return plain ? std::string(value) : Quote(value);
}

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Fold(std::string_view text, size_t startColumn, bool structured) {
    struct Word {
        std::string separator;  // the blanks before the word
        std::string_view text;
    };
    std::vector<Word> words;
    size_t i = 0;
    while (i < text.size()) {
        const size_t blanks = i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
        // Unstructured text keeps its blanks, so that unfolding gives back the
        // very text that was set; line ends among them would end the header
        // line and are dropped. Blanks in structured fields carry no meaning.
        std::string separator;
        if (!structured)
            for (char c : text.substr(blanks, i - blanks))
                if (c != '\r' && c != '\n') separator.push_back(c);
        if (separator.empty()) separator.push_back(' ');
        const size_t start = i;
        int nesting = 0;  // comments and angle brackets
        bool quoted = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (structured) {
                if (c == '\\' && (quoted || nesting > 0) && i + 1 < text.size()) {
                    ++i;
                    continue;
                }
                if (c == '"') quoted = !quoted;
                else if (!quoted && (c == '(' || c == '<')) ++nesting;
                else if (!quoted && (c == ')' || c == '>') && nesting > 0) --nesting;
            }
            if (IsBlank(text[i]) && !quoted && nesting == 0) break;
        }
        words.push_back({std::move(separator), text.substr(start, i - start)});
    }
    std::string out;
    out.reserve(text.size() + 8);
    size_t column = startColumn;
    for (size_t w = 0; w < words.size(); ++w) {
        if (w > 0) {
            // The fold goes before the blanks, which then open the continuation
            // line: a reader that removes the line break sees the text unchanged.
            if (column + words[w].separator.size() + words[w].text.size() > 76) {
                out += "\r\n";
                column = 0;
            }
            out += words[w].separator;
            column += words[w].separator.size();
        }
        // A line end kept inside a quoted string or brackets would end the
        // header line: it becomes a space.
        for (char c : words[w].text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
        column += words[w].text.size();
    }
    return out;
}

}  // namespace Talvex::Mime::Lex
