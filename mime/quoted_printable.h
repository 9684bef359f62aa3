#pragma once
// Quoted-printable content transfer encoding. Every byte has one of three
// classes: literal (space and % & ' ( ) * + , - . / 0-9 : ; < > ? A-Z _ a-z),
// line break (CR, LF) or encoded ("=" and two upper-case hex digits). A CR LF
// pair stays a line end; output lines are at most 76 characters, broken by
// "=" CR LF; a space before a line end or the end of the data is encoded.
#include <string>
#include <string_view>

namespace Talvex::Mime {

class QuotedPrintable {
public:
    static constexpr size_t kMaxLine = 76;

    static void EncodeAppend(std::string_view data, std::string& out);
    static std::string Encode(std::string_view data);
    // Upper bound of the encoded size, for reserving output.
    static size_t MaxEncodedSize(size_t n);

    // Lenient: a malformed "=" escape is kept as it stands.
    static std::string Decode(std::string_view text);
};

}  // namespace Talvex::Mime
