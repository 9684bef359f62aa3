/*
 * Parses and writes the parameter lists of Content-Type and Content-Disposition, the media type
 * itself, the disposition and the transfer encoding name, and makes multipart boundaries.
 * ParseParameters reads name=value pairs after the leading token. MergeExtended then folds RFC
 * 2231 sections and charset-tagged values into plain UTF-8 parameters, and GenerateParameters
 * writes them back, switching to the RFC 2231 form for non-ASCII values. Each body's Parse clears
 * its state and starts from the unfolded text. Every setter marks the body modified, so Assemble
 * regenerates it.
 */
#include "mime/media_type.h"

#include <atomic>
#include <chrono>
#include <map>

#include "mime/internal/charset.h"
#include "mime/internal/lex.h"

namespace Talvex::Mime {
namespace {

// Exactly 64 characters: boundaries index it with seconds modulo 36 and with 6-bit values.
constexpr char kBoundaryAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$%";
// Shared by every CreateBoundary call; it is atomic, so concurrent calls get distinct counter
// values.
std::atomic<uint32_t> g_boundaryCounter{0};

// Park-Miller minimal standard generator.
uint32_t NextPark(uint32_t x) { return static_cast<uint32_t>(uint64_t{16807} * x % 2147483647u); }

std::string PercentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A "%" not followed by two hex digits is copied as it is, so "%4" stays "%4" while "%41"
        // gives "A".
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string PercentEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Only letters, digits and these marks pass unchanged; any other byte becomes %XX in
        // upper-case hex, so the bytes C3 A9 become "%C3%A9".
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Joins RFC 2231 sections and extended values into plain UTF-8 parameters.
void MergeExtended(std::vector<Parameter>& params) {
    // encoded says the section is percent-encoded; when it is the first section, it may also carry
    // a charset'language' prefix.
    struct Section {
        bool encoded;
        std::string value;
    };
    // Sections sit in an ordered map by index, so title*1 follows title*0 whatever order they came
    // in.
    std::map<std::string, std::map<int, Section>> extended;  // lower-case base name
    std::vector<Parameter> kept;
    std::vector<bool> isMerged;  // kept[i] stands for the merged value of its name
    for (auto& p : params) {
        const size_t star = p.name.find('*');
        // The name splits at its first "*": "title" has no star and stays plain, "title*" is one
        // extended value, "title*0" is a plain section and "title*1*" is an encoded one.
        std::string_view rest =
            star == std::string::npos ? std::string_view() : std::string_view(p.name).substr(star + 1);
        bool encoded = !rest.empty() && rest.back() == '*';
        if (encoded) rest.remove_suffix(1);
        const bool numbered =
            !rest.empty() && rest.size() <= 4 && rest.find_first_not_of("0123456789") == std::string_view::npos;
        // A name like "a*b" or "*x" stays an ordinary parameter; allowing at most four digits
        // keeps stoi in range.
        if (star == std::string::npos || star == 0 || (!rest.empty() && !numbered)) {
            kept.push_back(std::move(p));
            isMerged.push_back(false);
            continue;
        }
        if (rest.empty()) encoded = true;  // "name*" alone is always extended
        std::string base = ToLower(std::string_view(p.name).substr(0, star));
        auto [it, fresh] = extended.try_emplace(base);
        if (fresh) {
            // The merged value takes the place of the name's first piece, which keeps the
            // parameter order; its name is the lower-cased base.
            kept.push_back({base, {}});
            isMerged.push_back(true);
        }
        // emplace keeps the first section of each index, so a repeated index, or "name*" next to
        // "name*0", is ignored.
        it->second.emplace(rest.empty() ? 0 : std::stoi(std::string(rest)), Section{encoded, std::move(p.value)});
    }
    if (extended.empty()) {
        params = std::move(kept);
        return;
    }
    std::vector<Parameter> result;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (!isMerged[k]) {
            // An extended value wins over a plain one of the same name.
            if (extended.count(ToLower(kept[k].name)) == 0) result.push_back(std::move(kept[k]));
            continue;
        }
        std::string charset, bytes;
        bool first = true;
        for (auto& [index, section] : extended[kept[k].name]) {
            std::string_view v = section.value;
            // The charset'language' prefix is read only from the first section by index, and only
            // when that section is encoded. For "utf-8'en'%C3%A9", charset becomes "utf-8", the
            // language is dropped and the rest is decoded.
            if (first && section.encoded) {
                const size_t q1 = v.find('\'');
                const size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charset = std::string(v.substr(0, q1));
                    v = v.substr(q2 + 1);
                }
            }
            bytes += section.encoded ? PercentDecode(v) : std::string(v);
            first = false;
        }
        // Without a charset, or when the conversion fails, the joined bytes are kept as they are.
        if (charset.empty() || !CharsetToUtf8(charset, bytes, kept[k].value)) kept[k].value = bytes;
        result.push_back(std::move(kept[k]));
    }
    params = std::move(result);
}

}  // namespace

// A missing parameter and an empty value both give an empty string; HasParameter tells them apart.
std::string ParameterizedBody::GetParameter(std::string_view name) const {
    for (const auto& p : params_)
        if (EqualsNoCase(p.name, name)) return p.value;
    return {};
}

bool ParameterizedBody::HasParameter(std::string_view name) const {
    for (const auto& p : params_)
        if (EqualsNoCase(p.name, name)) return true;
    return false;
}

// Only the first parameter matching case-insensitively is replaced; otherwise the pair is
// appended.
void ParameterizedBody::SetParameter(std::string_view name, std::string value) {
    for (auto& p : params_)
        if (EqualsNoCase(p.name, name)) {
            p.value = std::move(value);
            MarkModified();
            return;
        }
    params_.push_back({std::string(name), std::move(value)});
    MarkModified();
}

void ParameterizedBody::RemoveParameter(std::string_view name) {
    if (std::erase_if(params_, [&](const Parameter& p) { return EqualsNoCase(p.name, name); }) > 0) MarkModified();
}

// i is where the leading token ended. Semicolons and comments between parameters are skipped. The
// only failure is a parameter that does not start with an atom, such as "/x", and nothing is
// merged in that case.
bool ParameterizedBody::ParseParameters(std::string_view text, size_t i) {
    for (;;) {
        Lex::SkipCfws(text, i);
        if (i >= text.size()) break;
        if (text[i] == ';') {
            ++i;
            continue;
        }
        const std::string_view name = Lex::ReadAtom(text, i, Lex::kMimeSpecials);
        if (name.empty()) return false;
        Lex::SkipCfws(text, i);
        if (i >= text.size() || text[i] != '=') {
            // A name without a value carries nothing; skip to the next parameter.
            while (i < text.size() && text[i] != ';') ++i;
            continue;
        }
        ++i;
        Lex::SkipCfws(text, i);
        std::string value;
        if (i < text.size() && text[i] == '"') {
            value = Lex::ReadQuoted(text, i);
        } else {
            // Unquoted values in the wild hold "/", "=" or "?"; read to ";".
            const size_t start = i;
            while (i < text.size() && text[i] != ';') ++i;
            value = std::string(Lex::Trim(text.substr(start, i - start)));
        }
        params_.push_back({std::string(name), std::move(value)});
    }
    MergeExtended(params_);
    return true;
}

std::string ParameterizedBody::GenerateParameters() const {
    std::string out;
    for (const auto& p : params_) {
        out += "; ";
        // ASCII values are quoted only when needed, so charset=utf-8 stays bare; non-ASCII values
        // are always labelled utf-8.
        if (IsAscii(p.value)) {
            out += p.name + "=" + Lex::QuoteIfNeeded(p.value, Lex::kMimeSpecials);
        } else {
            // Raw 8-bit bytes are not allowed in a header; RFC 2231 carries them.
            out += p.name + "*=utf-8''" + PercentEncode(p.value);
        }
    }
    return out;
}

std::string MakeBoundary(unsigned level, uint64_t seconds, uint32_t counter) {
    std::string b = "------------Boundary-";
    // Two decimal digits of level (level 123 gives "23"), then the seconds as four base-36 digits,
    // lowest first, then 16 characters from the generator.
    b.push_back(static_cast<char>('0' + level / 10 % 10));
    b.push_back(static_cast<char>('0' + level % 10));
    b += "=_";
    for (int k = 0; k < 4; ++k, seconds /= 36) b.push_back(kBoundaryAlphabet[seconds % 36]);
    // A zero seed would give zero forever, and the offset moves the seed away from small counter
    // values. Each of the four draws gives 24 bits, read six at a time.
    uint32_t x = NextPark(static_cast<uint32_t>((uint64_t{counter} + 444444444u) % 2147483647u));
    for (int v = 0; v < 4; ++v) {
        x = NextPark(x);
        uint32_t bits = x & 0xFFFFFF;
        for (int k = 0; k < 4; ++k, bits >>= 6) b.push_back(kBoundaryAlphabet[bits & 63]);
    }
    return b;
}

std::string MediaType::CreateBoundary(unsigned level) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    // fetch_add returns the old value, so the first boundary of the process uses counter 1.
    std::string boundary = MakeBoundary(level, seconds, g_boundaryCounter.fetch_add(1) + 1);
    SetBoundary(boundary);
    return boundary;
}

void MediaType::SetType(std::string type) {
    type_ = std::move(type);
    MarkModified();
}

void MediaType::SetSubtype(std::string subtype) {
    subtype_ = std::move(subtype);
    MarkModified();
}

bool MediaType::IsMultipart() const { return EqualsNoCase(type_, "multipart"); }

bool MediaType::IsMessageRfc822() const { return EqualsNoCase(type_, "message") && EqualsNoCase(subtype_, "rfc822"); }

std::string MediaType::Generate() const {
    // Type and subtype are left out only when both are empty, which leaves just the parameters.
    // "text" with "plain" and charset utf-8 gives "text/plain; charset=utf-8".
    return (type_.empty() && subtype_.empty() ? std::string() : type_ + "/" + subtype_) + GenerateParameters();
}

void MediaType::Parse() {
    type_.clear();
    subtype_.clear();
    params_.clear();
    const std::string text = Unfolded();
    size_t i = 0;
    Lex::SkipCfws(text, i);
    parsed_ = true;
    // Blank or comment-only text parses as valid with no type. Otherwise a subtype is required and
    // the parameters must parse, and any failure clears the type, subtype and parameters.
    if (i < text.size()) {
        type_ = std::string(Lex::ReadAtom(text, i, Lex::kMimeSpecials));
        Lex::SkipCfws(text, i);
        if (!type_.empty() && i < text.size() && text[i] == '/') {
            ++i;
            Lex::SkipCfws(text, i);
            subtype_ = std::string(Lex::ReadAtom(text, i, Lex::kMimeSpecials));
        }
        parsed_ = !subtype_.empty() && ParseParameters(text, i);
    }
    if (!parsed_) {
        type_.clear();
        subtype_.clear();
        params_.clear();
    }
    modified_ = false;
}

std::unique_ptr<Node> MediaType::Clone() const {
    auto copy = std::make_unique<MediaType>();
    copy->type_ = type_;
    copy->subtype_ = subtype_;
    copy->params_ = params_;
    CopyStateTo(*copy);
    return copy;
}

void DispositionType::SetDisposition(std::string disposition) {
    disposition_ = std::move(disposition);
    MarkModified();
}

bool DispositionType::IsAttachment() const { return EqualsNoCase(disposition_, "attachment"); }

std::string DispositionType::Generate() const { return disposition_ + GenerateParameters(); }

void DispositionType::Parse() {
    disposition_.clear();
    params_.clear();
    const std::string text = Unfolded();
    size_t i = 0;
    Lex::SkipCfws(text, i);
    disposition_ = std::string(Lex::ReadAtom(text, i, Lex::kMimeSpecials));
    // Valid when the parameters parse and there is a disposition, or when the text is blank: ";
    // filename=a" fails for lack of one.
    parsed_ = ParseParameters(text, i) && (!disposition_.empty() || Lex::Trim(text).empty());
    if (!parsed_) {
        disposition_.clear();
        params_.clear();
    }
    modified_ = false;
}

std::unique_ptr<Node> DispositionType::Clone() const {
    auto copy = std::make_unique<DispositionType>();
    copy->disposition_ = disposition_;
    copy->params_ = params_;
    CopyStateTo(*copy);
    return copy;
}

void TransferEncodingType::SetEncoding(TransferEncoding encoding) {
    static const char* names[] = {"", "7bit", "8bit", "binary", "quoted-printable", "base64"};
    encoding_ = encoding;
    name_ = names[static_cast<int>(encoding)];
    MarkModified();
}

std::string TransferEncodingType::Generate() const { return name_; }

void TransferEncodingType::Parse() {
    const std::string text = Unfolded();
    // The trimmed name is kept as written, so an unrecognised encoding is regenerated unchanged;
    // parsing never fails.
    name_ = std::string(Lex::Trim(text));
    encoding_ = EqualsNoCase(name_, "7bit")               ? TransferEncoding::k7bit
                : EqualsNoCase(name_, "8bit")             ? TransferEncoding::k8bit
                : EqualsNoCase(name_, "binary")           ? TransferEncoding::kBinary
                : EqualsNoCase(name_, "quoted-printable") ? TransferEncoding::kQuotedPrintable
                : EqualsNoCase(name_, "base64")           ? TransferEncoding::kBase64
                                                          : TransferEncoding::kUnknown;
    parsed_ = true;
    modified_ = false;
}

std::unique_ptr<Node> TransferEncodingType::Clone() const {
    auto copy = std::make_unique<TransferEncodingType>();
    copy->encoding_ = encoding_;
    copy->name_ = name_;
    CopyStateTo(*copy);
    return copy;
}

}  // namespace Talvex::Mime
