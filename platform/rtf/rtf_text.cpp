/*
 * Turns RTF into UTF-8 text in two stages: Lexer cuts the input into tokens, and TextWriter walks
 * them with a stack of GroupState copied at each '{' and restored at each '}', so formatting set
 * inside a group ends with it. Text bytes collect in bytes_ and are converted in the active code
 * page by Flush, which runs before any direct output and before any change of code page, so the
 * order of the text is kept. The font table fills a map from font number to code page that later
 * \fN words consult. DetectNativeBody uses the same Lexer only to read the control words of the
 * header.
 */
#include "platform/rtf/rtf_text.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/codepage.h"

namespace Talvex::Platform::Rtf {

namespace {

// One lexical element of an RTF document.
struct Token {
    // End is the default, so a Token left unfilled marks the end of the input, including a lone
    // backslash as its last byte.
    enum Kind { End, GroupStart, GroupEnd, Word, Symbol, HexByte, Text } kind = End;
    std::string word;  // control word name, or the symbol character
    bool hasParam = false;
    long param = 0;
    char ch = 0;  // Text / HexByte
};

class Lexer {
public:
    // Holds a view, so the text must outlive the Lexer.
    explicit Lexer(std::string_view s) : s_(s) {}

    // Reads one token; raw CR and LF before it are not text and are passed over.
    Token Next() {
        Token t;
        while (pos_ < s_.size() && (s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
        if (pos_ >= s_.size()) return t;
        char c = s_[pos_++];
        if (c == '{') {
            t.kind = Token::GroupStart;
            return t;
        }
        if (c == '}') {
            t.kind = Token::GroupEnd;
            return t;
        }
        if (c != '\\') {
            t.kind = Token::Text;
            t.ch = c;
            return t;
        }
        if (pos_ >= s_.size()) return t;
        c = s_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            t.kind = Token::Word;
            while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) t.word.push_back(s_[pos_++]);
            // A control word takes an optional '-' and up to 10 digits as its parameter; with no
            // digits the '-' is given back, so "\li-x" yields word li without a parameter and then
            // '-' as text. One space after the word is its delimiter and is consumed.
            size_t numStart = pos_;
            bool negative = pos_ < s_.size() && s_[pos_] == '-';
            if (negative) ++pos_;
            long value = 0;
            size_t digits = 0;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && digits < 10) {
                value = value * 10 + (s_[pos_++] - '0');
                ++digits;
            }
            if (digits > 0) {
                t.hasParam = true;
                t.param = negative ? -value : value;
            } else {
                pos_ = numStart;
            }
            if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
            return t;
        }
        ++pos_;
        // Up to two hex digits: "\'e9" gives byte 0xE9; with no hex digit the byte is 0.
        if (c == '\'') {
            t.kind = Token::HexByte;
            int v = 0, n = 0;
            while (n < 2 && pos_ < s_.size() && Platform::HexValue(static_cast<unsigned char>(s_[pos_])) >= 0) {
                v = v * 16 + Platform::HexValue(static_cast<unsigned char>(s_[pos_++]));
                ++n;
            }
            t.ch = static_cast<char>(v);
            return t;
        }
        if (c == '\r' || c == '\n') {  // backslash + line break = \par
            t.kind = Token::Word;
            t.word = "par";
            return t;
        }
        // Any other character is a control symbol whose name is that one character, such as "\~"
        // or "\*".
        t.kind = Token::Symbol;
        t.word = std::string(1, c);
        return t;
    }

    // Skips raw bytes (\binN).
    void Skip(size_t n) { pos_ = std::min(s_.size(), pos_ + n); }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

// Destinations whose content is not text of the document.
const std::set<std::string>& SkippedDestinations() {
    // Built once on first call; Word consults it only for the word that opens a group or for a
    // word inside a group already skipped.
    static const std::set<std::string> names = {"fonttbl",
                                                "colortbl",
                                                "stylesheet",
                                                "info",
                                                "pict",
                                                "listtable",
                                                "listoverridetable",
                                                "revtbl",
                                                "rsidtbl",
                                                "generator",
                                                "filetbl",
                                                "xmlnstbl",
                                                "themedata",
                                                "colorschememapping",
                                                "latentstyles",
                                                "datastore",
                                                "objdata",
                                                "fldinst",
                                                "header",
                                                "footer",
                                                "headerl",
                                                "headerr",
                                                "headerf",
                                                "footerl",
                                                "footerr",
                                                "footerf",
                                                "pntxta",
                                                "pntxtb",
                                                "bkmkstart",
                                                "bkmkend",
                                                "xe",
                                                "tc",
                                                "txe",
                                                "nonshppict",
                                                "shppict",
                                                "pgdsctbl",
                                                "mmathPr",
                                                "wgrffmtfilter",
                                                "userprops",
                                                "operator",
                                                "author",
                                                "title",
                                                "subject",
                                                "keywords",
                                                "comment",
                                                "doccomm",
                                                "company"};
    return names;
}

// Control words that stand for one character.
const std::map<std::string, std::string>& CharacterWords() {
    // Each value is UTF-8 text appended as it stands; emspace, enspace and qmspace all become a
    // plain space.
    static const std::map<std::string, std::string> words = {
        {"par", "\r\n"},         {"line", "\r\n"},        {"sect", "\r\n"},     {"page", "\r\n"},
        {"row", "\r\n"},         {"tab", "\t"},           {"cell", "\t"},       {"emdash", "\u2014"},
        {"endash", "\u2013"},    {"bullet", "\u2022"},    {"lquote", "\u2018"}, {"rquote", "\u2019"},
        {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"emspace", " "},     {"enspace", " "},
        {"qmspace", " "}};
    return words;
}

// Run pushes a copy at each '{' and restores it at '}', so these flags and the code page revert
// when their group closes.
struct GroupState {
    bool skip = false;  // inside a destination that holds no text
    bool inFontTable = false;
    bool htmlrtf = false;   // inside \htmlrtf ... \htmlrtf0
    int uc = 1;             // fallback characters after \uN
    uint32_t codePage = 0;  // of the current font; 0 = the document's
};

class TextWriter {
public:
    explicit TextWriter(std::string_view rtf) : lexer_(rtf) {}

    std::string Run() {
        std::vector<GroupState> stack;
        GroupState state;
        bool destinationStart = false;  // the token after '{' may name a destination
        for (Token t = lexer_.Next(); t.kind != Token::End; t = lexer_.Next()) {
            bool atStart = destinationStart;
            destinationStart = false;
            if (t.kind == Token::GroupStart) {
                // Flushing at each group boundary converts the pending bytes in the code page they
                // were read under.
                Flush(state);
                stack.push_back(state);
                destinationStart = true;
                // A fallback never runs past a group boundary.
                pendingSkip_ = 0;
                continue;
            }
            if (t.kind == Token::GroupEnd) {
                Flush(state);
                // Leaving the font table forgets the font number last seen in it.
                if (state.inFontTable && !stack.empty() && !stack.back().inFontTable) EndFontTable();
                // A '}' with no matching '{' leaves the state as it is.
                if (!stack.empty()) {
                    state = stack.back();
                    stack.pop_back();
                    // The document ends with its outermost group; stored RTF
                    // is often followed by a NUL or padding.
                    if (stack.empty()) break;
                }
                pendingSkip_ = 0;
                continue;
            }
            if (pendingSkip_ > 0) {  // the fallback of a \uN
                --pendingSkip_;
                // A \binN in the fallback counts as one token, and its N raw bytes are passed
                // over.
                if (t.kind == Token::Word && t.word == "bin" && t.hasParam && t.param > 0)
                    lexer_.Skip(static_cast<size_t>(t.param));
                continue;
            }
            // \* as the first token of a group marks the whole group as one to skip.
            if (t.kind == Token::Symbol && t.word == "*" && atStart) {
                state.skip = true;
                continue;
            }
            if (t.kind == Token::Word) {
                Word(t, state, atStart);
                continue;
            }
            if (state.skip || (fromText_ && state.htmlrtf)) continue;
            if (t.kind == Token::Symbol) {
                Flush(state);
                // Escaped braces and backslash are literal, \~ is a no-break space and \_ a
                // hyphen; any other symbol gives no text.
                if (t.word == "\\" || t.word == "{" || t.word == "}") out_ += t.word;
                else if (t.word == "~") out_ += "\u00A0";
                else if (t.word == "_") out_ += "-";
                continue;
            }
            // Text and \'hh bytes are bytes of the current code page.
            if (t.kind == Token::Text && t.ch == '\0') continue;
            bytes_.push_back(t.ch);
        }
        Flush(state);
        return out_;
    }

private:
    void Word(const Token& t, GroupState& state, bool atStart) {
        const std::string& w = t.word;
        if (w == "fonttbl") {
            state.skip = true;
            state.inFontTable = true;
            return;
        }
        // Inside the font table only font numbers and charsets count: "\f1\fcharset204" maps font
        // 1 to code page 1251, a later \cpg for the same font replaces it, and an unknown charset
        // maps to 0, the document code page.
        if (state.inFontTable) {
            if (w == "f" && t.hasParam) currentFont_ = t.param;
            else if (w == "fcharset" && t.hasParam)
                fontCodePage_[currentFont_] = CodePageForRtfCharset(static_cast<int>(t.param));
            else if (w == "cpg" && t.hasParam) fontCodePage_[currentFont_] = static_cast<uint32_t>(t.param);
            return;
        }
        if (w == "bin") {
            if (t.hasParam && t.param > 0) lexer_.Skip(static_cast<size_t>(t.param));
            return;
        }
        if (w == "uc") {
            // A negative count is ignored.
            if (t.hasParam && t.param >= 0) state.uc = static_cast<int>(t.param);
            return;
        }
        if (w == "ansicpg" && t.hasParam) {
            // Bytes read so far are converted under the old code page.
            Flush(state);
            docCodePage_ = static_cast<uint32_t>(t.param);
            return;
        }
        if (w == "fromtext") {
            // \fromtext holds for the rest of the document, not just its group.
            fromText_ = true;
            return;
        }
        if (w == "htmlrtf") {
            Flush(state);
            // \htmlrtf and \htmlrtf1 turn the mode on, \htmlrtf0 turns it off; since it lives in
            // GroupState, closing the group also restores it.
            state.htmlrtf = !(t.hasParam && t.param == 0);
            return;
        }
        if ((atStart || state.skip) && SkippedDestinations().count(w)) {
            state.skip = true;
            return;
        }
        if (w == "f" && t.hasParam) {
            Flush(state);
            auto it = fontCodePage_.find(t.param);
            // A font absent from the table, or one mapped to 0, falls back to the document code
            // page in Flush.
            state.codePage = it != fontCodePage_.end() ? it->second : 0;
            return;
        }
        if (state.skip || (fromText_ && state.htmlrtf)) return;
        if (w == "u" && t.hasParam) {
            Flush(state);
            long v = t.param < 0 ? t.param + 65536 : t.param;
            Unicode(static_cast<uint32_t>(v));
            // The next uc tokens, counted from this group's state, are the fallback and are
            // dropped by Run.
            pendingSkip_ = state.uc;
            return;
        }
        auto it = CharacterWords().find(w);
        if (it != CharacterWords().end()) {
            Flush(state);
            out_ += it->second;
        }
    }

    void Unicode(uint32_t v) {
        if (v >= 0xD800 && v < 0xDC00) {
            highSurrogate_ = v;
            return;
        }
        if (v >= 0xDC00 && v < 0xE000 && highSurrogate_) {
            AppendUtf8(out_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (v - 0xDC00));
        } else if (v >= 0xD800 && v < 0xE000) {
            AppendUtf8(out_, 0xFFFD);
        } else {
            AppendUtf8(out_, v);
        }
        highSurrogate_ = 0;
    }

    void EndFontTable() { currentFont_ = -1; }

    // CodePageToUtf8 takes an unknown code page as Windows-1252, and bytes it cannot map become
    // U+FFFD.
    void Flush(const GroupState& state) {
        if (bytes_.empty()) return;
        uint32_t cp = state.codePage ? state.codePage : docCodePage_;
        std::string text;
        CodePageToUtf8(bytes_, cp, text);
        out_ += text;
        bytes_.clear();
    }

    Lexer lexer_;
    std::string out_;
    std::string bytes_;  // pending bytes of the current code page
    // Windows-1252 until \ansicpg names another.
    uint32_t docCodePage_ = 1252;
    std::map<long, uint32_t> fontCodePage_;
    // -1 until an \fN is seen in the font table.
    long currentFont_ = -1;
    bool fromText_ = false;
    int pendingSkip_ = 0;
    // 0 when no high surrogate is waiting.
    uint32_t highSurrogate_ = 0;
};

}  // namespace

// Counts group depth from 0, so words at depth 1 belong to the outermost group and not to nested
// destinations. The scan ends at the first text, \pard or \plain at that depth, which closes the
// header, and the body is then taken as plain RTF; \binN data is passed over so its bytes are not
// read as tokens.
NativeBody DetectNativeBody(std::string_view rtf) {
    Lexer lexer(rtf);
    int depth = 0;
    for (Token t = lexer.Next(); t.kind != Token::End; t = lexer.Next()) {
        if (t.kind == Token::GroupStart) ++depth;
        else if (t.kind == Token::GroupEnd) --depth;
        else if (t.kind == Token::Text && depth == 1) break;  // the header is over
        else if (t.kind == Token::Word && depth == 1) {
            if (t.word == "fromhtml") return NativeBody::Html;
            if (t.word == "fromtext") return NativeBody::PlainText;
            if (t.word == "pard" || t.word == "plain") break;
        } else if (t.kind == Token::Word && t.word == "bin" && t.hasParam && t.param > 0) {
            lexer.Skip(static_cast<size_t>(t.param));
        }
    }
    return NativeBody::Rtf;
}

// A new TextWriter for each call, so no state carries from one document to the next.
std::string RtfToText(std::string_view rtf) { return TextWriter(rtf).Run(); }

}  // namespace Talvex::Platform::Rtf
