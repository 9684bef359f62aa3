// The contents of a settings file in the syntax of exported registry files
// (.reg): key sections and typed values.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Talvex]
//   "ErrorThreshold"=dword:00000003
//   "HostName"="mail.example.com"
//
// Key paths and value names compare without regard to ASCII case, as the
// registry does, and keep the case they were first written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Talvex::Registry {

inline constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

enum class ValueType { String, Dword, Qword, Other };

struct Value {
    std::string name;  // "" is the key's default value, written "@"
    ValueType type = ValueType::String;
    std::string text;     // String
    uint64_t number = 0;  // Dword, Qword
    std::string raw;      // Other: the data as written after "=", kept as it is
};

struct Key {
    std::string path;
    std::vector<Value> values;
};

class RegistryData {
public:
    // Parses .reg text in UTF-8 (a UTF-16 export of regedit is refused as
    // corrupt rather than misread). Returns
    // nullopt and the first bad line's number and reason in `error`.
    static std::optional<RegistryData> Parse(std::string_view text, std::string* error = nullptr);
    std::string Serialize() const;

    bool HasKey(std::string_view path) const;
    // Returns true when the key did not exist before.
    bool CreateKey(std::string_view path);
    // Removes the key with its values; true when it existed.
    bool DeleteKey(std::string_view path);
    const Value* Find(std::string_view path, std::string_view name) const;
    std::optional<uint32_t> GetDword(std::string_view path, std::string_view name) const;
    std::optional<std::string> GetString(std::string_view path, std::string_view name) const;
    // Create the key when missing; replace a value of any type.
    void SetDword(std::string_view path, std::string_view name, uint32_t value);
    void SetString(std::string_view path, std::string_view name, std::string_view value);

    const std::vector<Key>& keys() const { return keys_; }

private:
    Key* FindKey(std::string_view path);
    const Key* FindKey(std::string_view path) const;
    Value& Slot(std::string_view path, std::string_view name);

    std::vector<Key> keys_;
};

}  // namespace Talvex::Registry
