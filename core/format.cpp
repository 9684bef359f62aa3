#include "core/format.h"

#include <cstdio>

#include "core/utf16.h"

namespace Talvex {
namespace {

struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conv = 0;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Renders one number through snprintf with a conversion we built ourselves
// from a type we know, so the C library never sees a mismatched argument.
template <class T>
void AppendPrintf(std::string& out, const Directive& s, const char* length, char conv, T value) {
    std::string f = "%" + s.flags;
    if (s.width >= 0) f += std::to_string(s.width);
    if (s.precision >= 0) f += "." + std::to_string(s.precision);
    f += length;
    f += conv;
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), f.c_str(), value);
        out.append(big.data(), static_cast<size_t>(n));
    }
}

void Pad(std::string& out, std::string_view text, const Directive& s) {
    size_t w = s.width > 0 ? static_cast<size_t>(s.width) : 0;
    bool left = s.flags.find('-') != std::string::npos;
    if (!left && text.size() < w) out.append(w - text.size(), ' ');
    out.append(text);
    if (left && text.size() < w) out.append(w - text.size(), ' ');
}

// Reinterprets an integer argument at its own width, as printf would for an
// argument of that type (so %x of int -1 gives ffffffff).
uint64_t AsUnsignedOfWidth(const FormatArg& a) {
    uint64_t v = a.kind() == FormatArg::Kind::Signed ? static_cast<uint64_t>(a.asSigned()) : a.asUnsigned();
    if (a.size() < 8) v &= (uint64_t{1} << (a.size() * 8)) - 1;
    return v;
}

using K = FormatArg::Kind;

// The conversions below write the argument and return true, or return false
// when its type does not fit the conversion.

bool AppendDecimal(std::string& out, const Directive& s, const FormatArg& a) {
    if (a.kind() == K::Signed || a.kind() == K::Char) {
        AppendPrintf(out, s, "ll", 'd', static_cast<long long>(a.asSigned()));
    } else if (a.kind() == K::Unsigned) {
        // An unsigned argument under %d: show it at its own width, signed, as printf does.
        uint64_t v = AsUnsignedOfWidth(a);
        long long sv =
            a.size() >= 8
                ? static_cast<long long>(v)
                : static_cast<long long>(static_cast<int64_t>(v << (64 - a.size() * 8)) >> (64 - a.size() * 8));
        AppendPrintf(out, s, "ll", 'd', sv);
    } else {
        return false;
    }
    return true;
}

bool AppendUnsigned(std::string& out, const Directive& s, const FormatArg& a) {
    if (a.kind() != K::Signed && a.kind() != K::Unsigned && a.kind() != K::Char && a.kind() != K::Pointer) return false;
    AppendPrintf(out, s, "ll", s.conv, static_cast<unsigned long long>(AsUnsignedOfWidth(a)));
    return true;
}

bool AppendFloating(std::string& out, const Directive& s, const FormatArg& a) {
    if (a.kind() == K::Double) {
        AppendPrintf(out, s, "", s.conv, a.asDouble());
    } else if (a.kind() == K::Signed) {
        AppendPrintf(out, s, "", s.conv, static_cast<double>(a.asSigned()));
    } else if (a.kind() == K::Unsigned) {
        AppendPrintf(out, s, "", s.conv, static_cast<double>(a.asUnsigned()));
    } else {
        return false;
    }
    return true;
}

bool AppendCharacter(std::string& out, const Directive& s, const FormatArg& a) {
    if (a.kind() != K::Char && a.kind() != K::Signed && a.kind() != K::Unsigned) return false;
    std::string ch;
    AppendUtf8(ch, static_cast<char32_t>(AsUnsignedOfWidth(a)));
    Pad(out, ch, s);
    return true;
}

bool AppendString(std::string& out, const Directive& s, const FormatArg& a) {
    if (a.kind() != K::String) return false;
    std::string_view t = a.asString();
    if (s.precision >= 0 && static_cast<size_t>(s.precision) < t.size())
        t = t.substr(0, static_cast<size_t>(s.precision));
    Pad(out, t, s);
    return true;
}

bool AppendPointer(std::string& out, const Directive& s, const FormatArg& a) {
    if (a.kind() != K::Pointer && a.kind() != K::Unsigned && a.kind() != K::Signed) return false;
    Directive hex = s;
    if (hex.precision < 0) hex.precision = 16;
    AppendPrintf(out, hex, "ll", 'X', static_cast<unsigned long long>(AsUnsignedOfWidth(a)));
    return true;
}

void AppendOne(std::string& out, const Directive& s, const FormatArg& a) {
    bool fits = false;
    switch (s.conv) {
    case 'd':
    case 'i': fits = AppendDecimal(out, s, a); break;
    case 'u':
    case 'o':
    case 'x':
    case 'X': fits = AppendUnsigned(out, s, a); break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': fits = AppendFloating(out, s, a); break;
    case 'c':
    case 'C': fits = AppendCharacter(out, s, a); break;
    case 's':
    case 'S':
    case 'Z': fits = AppendString(out, s, a); break;
    case 'p': fits = AppendPointer(out, s, a); break;
    default: break;
    }
    if (!fits) Pad(out, kMismatchedArgument, s);
}

// Where the formatting stands in the format text and in the arguments.
struct Cursor {
    std::string_view f;
    std::span<const FormatArg> args;
    size_t i = 0;     // in f
    size_t next = 0;  // the next argument
};

// A width or precision: digits, or '*' for the next argument; false when
// that argument is not an integer.
bool ReadCount(Cursor& c, int& target) {
    const std::string_view f = c.f;
    if (c.i < f.size() && f[c.i] == '*') {
        ++c.i;
        bool fits =
            c.next < c.args.size() && (c.args[c.next].kind() == K::Signed || c.args[c.next].kind() == K::Unsigned);
        if (fits) {
            const FormatArg& a = c.args[c.next];
            long long v = a.kind() == K::Signed ? a.asSigned() : static_cast<long long>(a.asUnsigned());
            target = static_cast<int>(v < 0 ? 0 : (v > 4096 ? 4096 : v));
        }
        ++c.next;
        return fits;
    }
    int v = -1;
    while (c.i < f.size() && f[c.i] >= '0' && f[c.i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (f[c.i++] - '0');
        if (v > 4096) v = 4096;  // a width from a bad catalog must not allocate without bound
    }
    target = v;
    return true;
}

// Length modifiers say how wide the C argument was; our arguments carry
// their own type, so the modifiers are read and dropped.
void SkipLengthModifiers(Cursor& c) {
    const std::string_view f = c.f;
    while (c.i < f.size()) {
        char m = f[c.i];
        if (m == 'h' || m == 'l' || m == 'L' || m == 'z' || m == 'j' || m == 't' || m == 'w' || m == 'q') {
            ++c.i;
        } else if (m == 'I') {
            ++c.i;
            if (f.substr(c.i, 2) == "64" || f.substr(c.i, 2) == "32") c.i += 2;
        } else {
            break;
        }
    }
}

// The conversion after a '%': flags, width, precision, length and the
// conversion character; false when the text ends before the character.
// `bad` tells of a '*' whose argument was not an integer.
bool ReadDirective(Cursor& c, Directive& s, bool& bad) {
    const std::string_view f = c.f;
    while (c.i < f.size() && IsFlag(f[c.i])) s.flags += f[c.i++];
    bad = !ReadCount(c, s.width);
    if (c.i < f.size() && f[c.i] == '.') {
        ++c.i;
        if (!ReadCount(c, s.precision)) bad = true;
        if (s.precision < 0) s.precision = 0;
    }
    SkipLengthModifiers(c);
    if (c.i >= f.size()) return false;
    s.conv = f[c.i++];
    return true;
}

}  // namespace

std::string FormatArgs(std::string_view f, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(f.size() + 16 * args.size());
    Cursor c{f, args};
    while (c.i < f.size()) {
        if (f[c.i] != '%') {
            size_t j = f.find('%', c.i);
            if (j == std::string_view::npos) j = f.size();
            out.append(f.substr(c.i, j - c.i));
            c.i = j;
            continue;
        }
        size_t start = c.i++;
        if (c.i < f.size() && f[c.i] == '%') {
            out += '%';
            ++c.i;
            continue;
        }
        Directive s;
        bool bad = false;
        if (!ReadDirective(c, s, bad)) {
            out.append(f.substr(start));  // a lone or unfinished conversion at the end stays as written
            break;
        }
        if (bad) {
            Pad(out, kMismatchedArgument, s);
            continue;
        }
        if (c.next >= args.size()) {
            out.append(kMissingArgument);
            ++c.next;
            continue;
        }
        AppendOne(out, s, args[c.next++]);
    }
    return out;
}

}  // namespace Talvex
