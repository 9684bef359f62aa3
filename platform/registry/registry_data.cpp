/*
 * Parses .reg text into an ordered list of keys, each holding typed values, and writes it back in
 * the version 5 syntax. Parse walks the text line by line and joins continued hex lines. It tracks
 * the current key and applies deletions and repeated names as it meets them. ParseData picks each
 * value's type from the prefix after "=". Lookups and setters share FindKey's case-insensitive
 * linear search over keys_, and Slot creates key and value on demand, so keys and values keep the
 * order they were first added in.
 */
#include "platform/registry/registry_data.h"

#include <algorithm>
#include <cctype>

#include "platform/text/ascii.h"

namespace Talvex::Registry {
namespace {

// Parse accepts either header, but Serialize always writes the version 5 one.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// A trailing carriage return is stripped too, so CRLF text split on '\n' parses like LF text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view WithoutUtf8Mark(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}

// Reads a quoted string with \\ and \" escapes from the start of `s`;
// returns the number of characters consumed, 0 when it is not one.
size_t ReadQuoted(std::string_view s, std::string& out) {
    if (s.empty() || s[0] != '"') return 0;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else if (s[i] == '"') {
            // The count includes both quotes: for "ab"=1 it returns 4, leaving =1 for the caller.
            return i + 1;
        } else {
            out += s[i];
        }
    }
    // An unterminated quote is treated as no quoted string at all.
    return 0;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool ParseHex(std::string_view s, uint64_t& v) {
    // At most 16 digits, so the result always fits in 64 bits.
    if (s.empty() || s.size() > 16) return false;
    v = 0;
    for (char c : s) {
        const int digit = Platform::HexValue(static_cast<unsigned char>(c));
        if (digit < 0) return false;
        v = v * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

// "hex(b):" followed by eight comma-separated bytes, least significant first.
bool ParseQword(std::string_view s, uint64_t& v) {
    v = 0;
    int count = 0;
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view byte = Trim(s.substr(0, comma));
        uint64_t b = 0;
        // Exactly two digits per byte. Rejecting a ninth byte before the shift keeps the shift
        // below 64; 01,00,00,00,00,00,00,00 gives 1.
        if (byte.size() != 2 || !ParseHex(byte, b) || count == 8) return false;
        v |= b << (8 * count++);
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    }
    return count == 8;
}

// Parses the data after "=" into `v`; false when it is not valid.
bool ParseData(std::string_view data, Value& v) {
    // "hex(b):" must be tested before the plain "hex" prefix, or qwords would be kept as raw text.
    std::string text;
    if (size_t n = ReadQuoted(data, text)) {
        if (!Trim(data.substr(n)).empty()) return false;
        v.type = ValueType::String;
        v.text = std::move(text);
        return true;
    }
    if (data.substr(0, 6) == "dword:") {
        v.type = ValueType::Dword;
        // "dword:" is six characters, so the limit of 14 allows at most eight hex digits.
        return data.size() <= 14 && ParseHex(data.substr(6), v.number);
    }
    if (data.substr(0, 7) == "hex(b):") {
        v.type = ValueType::Qword;
        return ParseQword(data.substr(7), v.number);
    }
    if (data.substr(0, 3) == "hex") {
        v.type = ValueType::Other;
        v.raw = std::string(data);
        // Any other hex form, such as hex(2):41,00, is kept verbatim and only needs a colon.
        return data.find(':') != std::string_view::npos;
    }
    return false;
}

}  // namespace

std::optional<RegistryData> RegistryData::Parse(std::string_view bytes, std::string* error) {
    std::string text(WithoutUtf8Mark(bytes));
    RegistryData data;
    Key* current = nullptr;
    bool seenContent = false;
    size_t lineNo = 0, pos = 0;
    auto fail = [&](std::string_view why) -> std::optional<RegistryData> {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + std::string(why);
        return std::nullopt;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line(Trim(std::string_view(text).substr(pos, end - pos)));
        // pos may pass the end here, which simply ends the loop.
        pos = end + 1;
        ++lineNo;
        // Long binary values continue on the next line after a trailing backslash.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && pos < text.size()) {
            end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            line.pop_back();
            line += Trim(std::string_view(text).substr(pos, end - pos));
            pos = end + 1;
            ++lineNo;
        }
        // Blank and comment lines are skipped before the header test, so comments may precede the
        // header.
        if (line.empty() || line[0] == ';') continue;
        // A UTF-16 export has NUL bytes between its characters, which is how it is recognised.
        if (line.find('\0') != std::string::npos) return fail("binary data");
        // The header is optional, but it must come before any key or value, and a second header
        // fails.
        if (line == kHeader5 || line == kHeader4) {
            if (seenContent) return fail("header after content");
            seenContent = true;
            continue;
        }
        seenContent = true;
        if (line[0] == '[') {
            // At least one character must lie between the brackets, so path below is never empty.
            if (line.back() != ']' || line.size() < 3) return fail("bad key line");
            std::string_view path(line);
            path = path.substr(1, path.size() - 2);
            // "[-path]" removes the key and every key below it, case-insensitively. Values that
            // follow then fail as outside a key.
            if (path[0] == '-') {
                std::string gone = Platform::ToLower(path.substr(1));
                std::erase_if(data.keys_, [&](const Key& k) {
                    std::string p = Platform::ToLower(k.path);
                    return p == gone || p.starts_with(gone + "\\");
                });
                current = nullptr;
                continue;
            }
            // Reopening an existing key adds nothing, and later values merge into it.
            data.CreateKey(path);
            current = data.FindKey(path);
            continue;
        }
        Value v;
        size_t nameLen = 0;
        if (line[0] == '@') {
            nameLen = 1;
        } else if (!(nameLen = ReadQuoted(line, v.name))) {
            return fail("not a key, a value or a comment");
        }
        std::string_view rest = Trim(std::string_view(line).substr(nameLen));
        if (rest.empty() || rest[0] != '=') return fail("value without \"=\"");
        if (!current) return fail("value outside a key");
        rest = Trim(rest.substr(1));
        // "name"=- removes that value; a missing one is not an error.
        if (rest == "-") {
            std::erase_if(current->values, [&](const Value& x) { return Platform::EqualsNoCase(x.name, v.name); });
            continue;
        }
        if (!ParseData(rest, v)) return fail("bad value data");
        if (v.type == ValueType::Dword && v.number > 0xFFFFFFFFu) return fail("dword out of range");
        // A repeated name replaces the earlier value in its original position.
        auto it = std::find_if(current->values.begin(), current->values.end(),
                               [&](const Value& x) { return Platform::EqualsNoCase(x.name, v.name); });
        if (it != current->values.end()) *it = std::move(v);
        else current->values.push_back(std::move(v));
    }
    return data;
}

std::string RegistryData::Serialize() const {
    std::string out = std::string(kHeader5) + "\n";
    char buf[32];
    for (const Key& k : keys_) {
        // Each key section is preceded by a blank line.
        out += "\n[" + k.path + "]\n";
        for (const Value& v : k.values) {
            out += v.name.empty() ? "@" : Quote(v.name);
            out += '=';
            switch (v.type) {
            case ValueType::String: out += Quote(v.text); break;
            case ValueType::Dword:
                // Eight lowercase hex digits, e.g. 3 becomes dword:00000003.
                snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.number));
                out += buf;
                break;
            case ValueType::Qword:
                out += "hex(b):";
                // Bytes go least significant first, mirroring ParseQword.
                for (int i = 0; i < 8; ++i) {
                    snprintf(buf, sizeof buf, i ? ",%02x" : "%02x",
                             static_cast<unsigned>((v.number >> (8 * i)) & 0xFF));
                    out += buf;
                }
                break;
            case ValueType::Other: out += v.raw; break;
            }
            out += '\n';
        }
    }
    return out;
}

// Linear search; the first key matching without regard to case wins.
Key* RegistryData::FindKey(std::string_view path) {
    auto it =
        std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return Platform::EqualsNoCase(k.path, path); });
    return it == keys_.end() ? nullptr : &*it;
}

const Key* RegistryData::FindKey(std::string_view path) const { return const_cast<RegistryData*>(this)->FindKey(path); }

bool RegistryData::HasKey(std::string_view path) const { return FindKey(path) != nullptr; }

// Removes only the exact path, unlike Parse's "[-path]", which also drops descendants.
bool RegistryData::DeleteKey(std::string_view path) {
    return std::erase_if(keys_, [&](const Key& k) { return Platform::EqualsNoCase(k.path, path); }) > 0;
}

bool RegistryData::CreateKey(std::string_view path) {
    if (FindKey(path)) return false;
    // New keys go at the end, which is where Serialize writes them.
    keys_.push_back(Key{std::string(path), {}});
    return true;
}

const Value* RegistryData::Find(std::string_view path, std::string_view name) const {
    const Key* k = FindKey(path);
    if (!k) return nullptr;
    for (const Value& v : k->values)
        if (Platform::EqualsNoCase(v.name, name)) return &v;
    return nullptr;
}

// nullopt when the value is missing or of another type; a string holding digits is not converted.
std::optional<uint32_t> RegistryData::GetDword(std::string_view path, std::string_view name) const {
    const Value* v = Find(path, name);
    if (!v || v->type != ValueType::Dword) return std::nullopt;
    return static_cast<uint32_t>(v->number);
}

std::optional<std::string> RegistryData::GetString(std::string_view path, std::string_view name) const {
    const Value* v = Find(path, name);
    if (!v || v->type != ValueType::String) return std::nullopt;
    return v->text;
}

// The returned reference stays valid only until this key's values vector grows.
Value& RegistryData::Slot(std::string_view path, std::string_view name) {
    CreateKey(path);
    // Never null, since CreateKey has just ensured the key exists.
    Key* k = FindKey(path);
    for (Value& v : k->values)
        if (Platform::EqualsNoCase(v.name, name)) return v;
    Value v;
    v.name = std::string(name);
    k->values.push_back(std::move(v));
    return k->values.back();
}

void RegistryData::SetDword(std::string_view path, std::string_view name, uint32_t value) {
    Value& v = Slot(path, name);
    v.type = ValueType::Dword;
    v.number = value;
    // Clearing the other fields means a value that changes type keeps no stale data.
    v.text.clear();
    v.raw.clear();
}

void RegistryData::SetString(std::string_view path, std::string_view name, std::string_view value) {
    Value& v = Slot(path, name);
    v.type = ValueType::String;
    v.text = std::string(value);
    v.number = 0;
    v.raw.clear();
}

}  // namespace Talvex::Registry
