#include "platform/rtf/rtf_html.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text/ascii.h"

namespace Talvex::Platform::Rtf {

namespace {

bool StartsWith(const std::string& s, size_t pos, const char* text) {
    size_t n = std::strlen(text);
    return s.size() >= pos + n && s.compare(pos, n, text) == 0;
}

// The control words and symbols the scanner acts on; anything else is copied
// as it stands. Each is matched as a prefix, in the order of kTokens.
enum class Token {
    GroupStart,
    GroupEnd,
    HtmlTag,          // \*\htmltagN: an HTML tag group, dropped when \*\mhtmltagN gave the same N
    MhtmlTag,         // \*\mhtmltagN: a tag rewritten for MHTML, preferred to its twin
    Paragraph,        // \par
    Tab,              // \tab
    LeftIndent,       // \liN
    FirstLineIndent,  // \fi-N
    HexByte,          // \'hh
    ListText,         // \pntext: a list number Outlook added
    RtfOnly,          // \htmlrtf ... \htmlrtf0: formatting that is not part of the HTML
    OpenBrace,        // \{
    CloseBrace,       // \}
};

struct TokenText {
    Token token;
    const char* text;
};

constexpr TokenText kTokens[] = {
    {Token::GroupStart, "{"},         {Token::GroupEnd, "}"},
    {Token::HtmlTag, "\\*\\htmltag"}, {Token::MhtmlTag, "\\*\\mhtmltag"},
    {Token::Paragraph, "\\par"},      {Token::Tab, "\\tab"},
    {Token::LeftIndent, "\\li"},      {Token::FirstLineIndent, "\\fi-"},
    {Token::HexByte, "\\'"},          {Token::ListText, "\\pntext"},
    {Token::RtfOnly, "\\htmlrtf"},    {Token::OpenBrace, "\\{"},
    {Token::CloseBrace, "\\}"},
};

// Reads the RTF from the first HTML tag group to the end, building the HTML.
class HtmlScanner {
public:
    HtmlScanner(const std::string& rtf, size_t start) : rtf_(rtf), n_(rtf.size()), in_(start) { html_.reserve(n_); }

    std::string Run() {
        while (in_ < n_) Step();
        return std::move(html_);
    }

private:
    void Step() {
        // Characters outside the RTF code page: an HTML character reference,
        // which holds in any charset, rather than the control word as text.
        if (StartsWith(rtf_, in_, "\\uc") && IsDigit(in_ + 3)) return ReadFallbackLength();
        if (IsUnicodeWord(in_)) return ReadUnicodeCharacter();
        const TokenText* token = MatchToken();
        if (!token) {
            html_ += rtf_[in_++];
            return;
        }
        size_t start = in_;
        in_ += std::strlen(token->text);
        // A control word ends at the blanks that delimit it.
        if (Act(token->token, start)) SkipBlanks();
    }

    const TokenText* MatchToken() const {
        for (const TokenText& t : kTokens) {
            if (StartsWith(rtf_, in_, t.text)) return &t;
        }
        return nullptr;
    }

    // Acts on the token that began at `start`; true when blanks after it
    // delimit a control word and are dropped.
    bool Act(Token token, size_t start) {
        switch (token) {
        case Token::GroupStart:
        case Token::GroupEnd: return false;  // a group delimiter: text right after it is kept as it is
        case Token::HtmlTag: {
            long number = ReadNumber();
            SkipBlanks();
            if (number == remembered_) SkipToBrace();
            remembered_ = -1;
            return true;
        }
        case Token::MhtmlTag: remembered_ = ReadNumber(); return true;
        case Token::Paragraph: html_ += "\r\n"; return true;
        case Token::Tab: html_ += "  "; return true;
        case Token::LeftIndent:
        case Token::FirstLineIndent:
            while (in_ < n_ && rtf_[in_] >= '0' && rtf_[in_] <= '9') ++in_;
            return true;
        case Token::HexByte: ReadHexByte(); return false;  // a blank after an escaped byte is text ("caf\'e9 au lait")
        case Token::ListText: SkipToBrace(); return true;
        case Token::RtfOnly: return SkipRtfOnly(start);
        case Token::OpenBrace: html_ += '{'; return false;
        case Token::CloseBrace: html_ += '}'; return false;
        }
        return false;
    }

    void ReadHexByte() {
        int hi = in_ < n_ ? HexValue(static_cast<unsigned char>(rtf_[in_])) : -1;
        int lo = in_ + 1 < n_ ? HexValue(static_cast<unsigned char>(rtf_[in_ + 1])) : -1;
        if (hi >= 0 && lo >= 0) {
            html_ += static_cast<char>(hi * 16 + lo);
            in_ += 2;
        }
    }

    // Skips to the \htmlrtf0 that closes the part begun at `start`; without
    // one, the rest of the document.
    bool SkipRtfOnly(size_t start) {
        size_t end = rtf_.find("\\htmlrtf0", start);
        if (end == std::string::npos) {
            in_ = n_;
            return false;
        }
        in_ = end + 9;
        return true;
    }

    // \ucN: characters that stand in for each \uN from here on.
    void ReadFallbackLength() {
        in_ += 3;
        fallbackLength_ = static_cast<size_t>(ReadNumber());
        SkipBlanks();
    }

    // \uN, or a \uN \uN surrogate pair, as one character reference.
    void ReadUnicodeCharacter() {
        in_ += 2;
        uint32_t unit = ReadUnicodeUnit();
        if (unit >= 0xD800 && unit < 0xDC00 && IsUnicodeWord(in_)) {
            size_t at = in_;
            in_ += 2;
            uint32_t low = ReadUnicodeUnit();
            if (low >= 0xDC00 && low < 0xE000) unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else in_ = at;
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // half a pair names no character
        html_ += "&#" + std::to_string(unit) + ";";
    }

    // \uN (N a signed 16-bit number) after the token "\u": the UTF-16 unit;
    // then its delimiting blank and the stand-in characters are skipped.
    uint32_t ReadUnicodeUnit() {
        bool negative = in_ < n_ && rtf_[in_] == '-';
        if (negative) ++in_;
        long v = ReadNumber();
        if (in_ < n_ && rtf_[in_] == ' ') ++in_;
        for (size_t k = 0; k < fallbackLength_ && in_ < n_ && rtf_[in_] != '{' && rtf_[in_] != '}'; ++k)
            in_ += StartsWith(rtf_, in_, "\\'") ? 4 : rtf_[in_] == '\\' ? 2 : 1;
        in_ = std::min(in_, n_);
        return static_cast<uint32_t>((negative ? -v : v) & 0xFFFF);
    }

    bool IsUnicodeWord(size_t at) const {
        return StartsWith(rtf_, at, "\\u") &&
               (IsDigit(at + 2) || (at + 2 < n_ && rtf_[at + 2] == '-' && IsDigit(at + 3)));
    }

    bool IsDigit(size_t at) const { return at < n_ && rtf_[at] >= '0' && rtf_[at] <= '9'; }

    long ReadNumber() {
        long v = 0;
        bool any = false;
        while (in_ < n_ && rtf_[in_] >= '0' && rtf_[in_] <= '9') {
            if (v < 100000000) v = v * 10 + (rtf_[in_] - '0');
            ++in_;
            any = true;
        }
        return any ? v : -2;  // a tag without a number matches nothing
    }

    void SkipBlanks() {
        while (in_ < n_ && (rtf_[in_] == ' ' || rtf_[in_] == '\t')) ++in_;
    }

    void SkipToBrace() {
        size_t close = rtf_.find('}', in_);
        in_ = close == std::string::npos ? n_ : close;
    }

    const std::string& rtf_;
    const size_t n_;
    size_t in_;
    std::string html_;
    long remembered_ = -1;       // the N of the last \*\mhtmltagN, until the \*\htmltag after it
    size_t fallbackLength_ = 1;  // \ucN: characters that stand in for each \uN
};

}  // namespace

bool DeEncapsulateHtml(std::string& rtf) {
    size_t from = rtf.find("\\from");
    if (from == std::string::npos || !StartsWith(rtf, from, "\\fromhtml")) return false;
    size_t in = rtf.find("\\*\\htmltag");
    if (in == std::string::npos) {
        rtf.clear();
        return true;
    }
    rtf = HtmlScanner(rtf, in).Run();
    return true;
}

}  // namespace Talvex::Platform::Rtf
