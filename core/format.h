// Type-safe printf-style formatting.
//
// Catalog texts are used as formats, and a translated catalog may carry the
// wrong conversions; so the format is interpreted at run time against the
// types of the arguments actually given, and a mismatch or a missing argument
// renders a visible placeholder instead of reading memory it must not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Talvex {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, String, Char, Pointer };

    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) FormatArg(T v)
        : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned), size_(sizeof(T)) {
        if constexpr (std::is_signed_v<T>) i_ = v;
        else u_ = v;
    }
    FormatArg(bool v) : kind_(Kind::Signed), size_(sizeof(int)) { i_ = v ? 1 : 0; }
    FormatArg(char c) : kind_(Kind::Char), size_(1) { i_ = static_cast<unsigned char>(c); }
    FormatArg(char32_t c) : kind_(Kind::Char), size_(4) { i_ = static_cast<int64_t>(c); }
    template <class T>
    requires std::is_enum_v<T> FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(double v) : kind_(Kind::Double), size_(sizeof(double)) { d_ = v; }
    FormatArg(float v) : FormatArg(static_cast<double>(v)) {}
    FormatArg(const char* s)
        : kind_(Kind::String), size_(0), s_(s ? std::string_view(s) : std::string_view("(null)")) {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(const std::string& s) : kind_(Kind::String), size_(0), s_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::String), size_(0), s_(s) {}
    FormatArg(const void* p) : kind_(Kind::Pointer), size_(sizeof(void*)) { u_ = reinterpret_cast<uintptr_t>(p); }

    Kind kind() const { return kind_; }
    int size() const { return size_; }
    int64_t asSigned() const { return i_; }
    uint64_t asUnsigned() const { return u_; }
    double asDouble() const { return d_; }
    std::string_view asString() const { return s_; }

private:
    Kind kind_;
    int size_;
    union {
        int64_t i_;
        uint64_t u_;
        double d_;
    };
    std::string_view s_;
};

// Interprets `format` with the printf conversions (flags, width, precision, the
// length modifiers h hh l ll I64 z w L, and d i u o x X c s S f F e E g G p %).
// All string conversions (%s %hs %S %ws %ls) take UTF-8 text here.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return FormatArgs(format, {});
    } else {
        const FormatArg packed[] = {FormatArg(args)...};
        return FormatArgs(format, packed);
    }
}

// Placeholders written where an argument is missing or of the wrong kind.
inline constexpr std::string_view kMissingArgument = "<missing>";
inline constexpr std::string_view kMismatchedArgument = "<?>";

}  // namespace Talvex
