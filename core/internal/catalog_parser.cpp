/*
 * Turns catalog bytes into a key-to-value map. Decode widens the bytes to UTF-16 units with one
 * terminating zero. Parser then walks those units once, line by line, building the current key and
 * value and storing the pair when the next line starts or the text ends. The terminating zero lets
 * the parser peek at the next unit without a bounds check.
 */
#include "core/internal/catalog_parser.h"

#include <cstdint>

#include "core/utf16.h"
#include "platform/text/ascii.h"

namespace Talvex {
namespace {

using Platform::HexValue;

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

// The text as UTF-16 units, ending with one terminating zero.
std::u16string Decode(std::string_view bytes, bool& utf16) {
    std::u16string units;
    utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (utf16) {
        // An odd byte after the mark is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
        size_t count = (bytes.size() - 2) / 2;
        units.reserve(count + 1);
        for (size_t i = 0; i < count; ++i) {
            auto lo = static_cast<unsigned char>(bytes[2 + 2 * i]);
            auto hi = static_cast<unsigned char>(bytes[3 + 2 * i]);
            units.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
    } else {
        units.reserve(bytes.size() + 1);
        // Byte 0xE9 is -23 as int8_t and becomes unit 0xFFE9, not 0x00E9.
        for (char b : bytes) units.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(b))));
    }
    units.push_back(u'\0');
    return units;
}

class Parser {
public:
    Parser(std::u16string text, bool utf16) : text_(std::move(text)), utf16_(utf16) {}

    CatalogEntries Run() {
        bool lineStart = true;
        for (pos_ = 0; pos_ < text_.size(); ++pos_) {
            char16_t c = text_[pos_];
            if (lineStart) {
                // Stores the pair of the line just ended; a key-less line stores nothing, and a
                // repeated key keeps its last value.
                StorePair();
                if (c == u'\0') break;
                mode_ = c == u'#' ? Mode::Comment : Mode::Key;
                lineStart = false;
            }
            if (c == u'\0') {
                // A final line without a line break is kept, not lost.
                StorePair();
                break;
            }
            if (c == kCR || c == kLF) {
                // A CRLF counts as one break; the terminating zero keeps this peek in range.
                if (c == kCR && text_[pos_ + 1] == kLF) ++pos_;
                lineStart = true;
                continue;
            }
            if (mode_ == Mode::Comment) continue;
            if (c == u'\\' && Escape()) continue;
            Plain(c);
        }
        return std::move(entries_);
    }

private:
    enum class Mode { Key, Value, Comment };

    void StorePair() {
        if (!key_.empty()) entries_[Utf16ToUtf8(key_)] = Utf16ToUtf8(value_);
        key_.clear();
        value_.clear();
    }

    void Plain(char16_t c) {
        if (c == u'=') {
            mode_ = Mode::Value;
        } else if (mode_ == Mode::Key) {
            // Blanks are dropped anywhere in a key, so "a b=x" stores key "ab"; in a value only
            // leading blanks are dropped.
            if (c != u' ') key_.push_back(c);
        } else if (c != u' ' || !value_.empty()) {
            value_.push_back(c);
        }
    }

    // An escaped character is always text: it is never a separator and never
    // a skipped blank.
    void Literal(char16_t c) { (mode_ == Mode::Key ? key_ : value_).push_back(c); }

    // At a backslash: consumes a known escape and returns true; otherwise keeps
    // the backslash and leaves the next character to be read normally.
    bool Escape() {
        char16_t next = text_[pos_ + 1];
        switch (next) {
        case u'\\':
            Literal(u'\\');
            ++pos_;
            return true;
        case u'n':
            Literal(kLF);
            ++pos_;
            return true;
        case u'r':
            Literal(kCR);
            ++pos_;
            return true;
        // A backslash before CR or CRLF continues the logical line: the break is consumed, so no
        // new line starts and the key or value goes on.
        case kCR:
            ++pos_;
            if (text_[pos_ + 1] == kLF) ++pos_;
            return true;
        case u'u':
        case u'U':
            if (!utf16_) {
                int v = 0;
                for (size_t i = 0; i < 4; ++i) {
                    int h = HexValue(text_[pos_ + 2 + i]);  // stops at the terminating zero
                    if (h < 0) return KeepBackslash();
                    v = v * 16 + h;
                }
                Literal(static_cast<char16_t>(v));
                // Moves onto the last digit; the loop's increment then passes it.
                pos_ += 5;
                return true;
            }
            return KeepBackslash();
        default: return KeepBackslash();
        }
    }

    // Stores the backslash itself and returns true so the caller skips Plain; the unit after it is
    // read on the next pass.
    bool KeepBackslash() {
        Literal(u'\\');
        return true;
    }

    std::u16string text_;
    bool utf16_;
    size_t pos_ = 0;
    Mode mode_ = Mode::Key;
    std::u16string key_, value_;
    CatalogEntries entries_;
};

}  // namespace

CatalogEntries ParseCatalog(std::string_view bytes) {
    bool utf16 = false;
    std::u16string units = Decode(bytes, utf16);
    return Parser(std::move(units), utf16).Run();
}

}  // namespace Talvex
