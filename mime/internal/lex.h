#pragma once
// Lexical pieces shared by the structured header field bodies (RFC 5322
// section 3.2, RFC 2045 section 5.1). All readers are lenient: they never
// fail on bad input, they stop.
#include <string>
#include <string_view>

namespace Talvex::Mime::Lex {

inline constexpr const char* kAddressSpecials = "()<>[]:;@\\,.\"";
inline constexpr const char* kMimeSpecials = "()<>@,;:\\\"/[]?=";

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips whitespace and (nested) comments; the text of the last comment goes
// to *comment when given.
void SkipCfws(std::string_view s, size_t& i, std::string* comment = nullptr);
// s[i] is '"'. Reads to the closing quote (or the end), undoing quoted pairs.
std::string ReadQuoted(std::string_view s, size_t& i);
// A run of characters that are neither blank, control nor in specials.
std::string_view ReadAtom(std::string_view s, size_t& i, const char* specials);

// The value as a quoted string when it holds anything but atom characters.
std::string QuoteIfNeeded(std::string_view value, const char* specials);
std::string Quote(std::string_view value);

std::string_view Trim(std::string_view s);

// Folds a header field body: words split at whitespace, counting columns
// from startColumn; when the next word and the blanks before it would pass
// column 76, CR LF goes before those blanks. Unstructured text keeps its
// blanks (minus line ends), so unfolding restores it; structured fields join
// words by single spaces. With structured set, whitespace inside quoted
// strings, comments and angle brackets does not split words.
std::string Fold(std::string_view text, size_t startColumn, bool structured);

}  // namespace Talvex::Mime::Lex
