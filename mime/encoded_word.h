#pragma once
// RFC 2047 encoded words: "=?" charset "?" encoding "?" text "?=".
#include <string>
#include <string_view>

namespace Talvex::Mime {

class EncodedWord {
public:
    // An encoded word may be at most 75 characters long.
    static constexpr size_t kMaxWordLength = 75;

    EncodedWord() = default;
    EncodedWord(std::string charset, char encoding, std::string decoded)
        : charset_(std::move(charset)), encoding_(encoding), decoded_(std::move(decoded)) {}

    void SetCharset(std::string charset) { charset_ = std::move(charset); }
    const std::string& Charset() const { return charset_; }
    // 'B' or 'Q' in either case; written as given.
    void SetEncodingType(char encoding) { encoding_ = encoding; }
    char EncodingType() const { return encoding_; }
    void SetDecodedText(std::string text) { decoded_ = std::move(text); }
    const std::string& DecodedText() const { return decoded_; }

    // The encoded form. Text too long for one word becomes several words
    // separated by a space; with UTF-8 they are split only between characters,
    // so each word decodes on its own.
    std::string Assemble() const;

    // Reads one whole encoded word; false (and nothing changed) if text is not one.
    bool Parse(std::string_view text);

    // Decodes every encoded word of a header text into UTF-8. Whitespace
    // between two adjacent encoded words is dropped; unknown charsets and
    // malformed words are left as they stand.
    static std::string DecodeText(std::string_view text);

private:
    std::string charset_ = "utf-8";
    char encoding_ = 'q';
    std::string decoded_;
};

}  // namespace Talvex::Mime
