#include "core/format.h"

#include <cstdio>

#include "core/utf16.h"

namespace Talvex {
namespace {

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conv = 0;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Renders one number through snprintf with a conversion we built ourselves
// from a type we know, so the C library never sees a mismatched argument.
template <class T>
void AppendPrintf(std::string& out, const Spec& s, const char* length, char conv, T value) {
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

void Pad(std::string& out, std::string_view text, const Spec& s) {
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

void AppendOne(std::string& out, const Spec& s, const FormatArg& a) {
    using K = FormatArg::Kind;
    switch (s.conv) {
    case 'd':
    case 'i':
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
            Pad(out, kMismatchedArgument, s);
        }
        return;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        if (a.kind() == K::Signed || a.kind() == K::Unsigned || a.kind() == K::Char || a.kind() == K::Pointer) {
            AppendPrintf(out, s, "ll", s.conv, static_cast<unsigned long long>(AsUnsignedOfWidth(a)));
        } else {
            Pad(out, kMismatchedArgument, s);
        }
        return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        if (a.kind() == K::Double) {
            AppendPrintf(out, s, "", s.conv, a.asDouble());
        } else if (a.kind() == K::Signed) {
            AppendPrintf(out, s, "", s.conv, static_cast<double>(a.asSigned()));
        } else if (a.kind() == K::Unsigned) {
            AppendPrintf(out, s, "", s.conv, static_cast<double>(a.asUnsigned()));
        } else {
            Pad(out, kMismatchedArgument, s);
        }
        return;
    case 'c':
    case 'C':
        if (a.kind() == K::Char || a.kind() == K::Signed || a.kind() == K::Unsigned) {
            std::string ch;
            AppendUtf8(ch, static_cast<char32_t>(AsUnsignedOfWidth(a)));
            Pad(out, ch, s);
        } else {
            Pad(out, kMismatchedArgument, s);
        }
        return;
    case 's':
    case 'S':
    case 'Z':
        if (a.kind() == K::String) {
            std::string_view t = a.asString();
            if (s.precision >= 0 && static_cast<size_t>(s.precision) < t.size())
                t = t.substr(0, static_cast<size_t>(s.precision));
            Pad(out, t, s);
        } else {
            Pad(out, kMismatchedArgument, s);
        }
        return;
    case 'p':
        if (a.kind() == K::Pointer || a.kind() == K::Unsigned || a.kind() == K::Signed) {
            Spec hex = s;
            if (hex.precision < 0) hex.precision = 16;
            AppendPrintf(out, hex, "ll", 'X', static_cast<unsigned long long>(AsUnsignedOfWidth(a)));
        } else {
            Pad(out, kMismatchedArgument, s);
        }
        return;
    default: Pad(out, kMismatchedArgument, s);
    }
}

}  // namespace

std::string FormatArgs(std::string_view f, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(f.size() + 16 * args.size());
    size_t next = 0;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c != '%') {
            size_t j = f.find('%', i);
            if (j == std::string_view::npos) j = f.size();
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec s;
        while (i < f.size() && IsFlag(f[i])) s.flags += f[i++];
        bool bad = false;
        auto readNumber = [&](int& target) {
            if (i < f.size() && f[i] == '*') {
                ++i;
                if (next < args.size() &&
                    (args[next].kind() == FormatArg::Kind::Signed || args[next].kind() == FormatArg::Kind::Unsigned)) {
                    long long v = args[next].kind() == FormatArg::Kind::Signed
                                      ? args[next].asSigned()
                                      : static_cast<long long>(args[next].asUnsigned());
                    target = static_cast<int>(v < 0 ? 0 : (v > 4096 ? 4096 : v));
                } else {
                    bad = true;
                }
                ++next;
                return;
            }
            int v = -1;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                v = (v < 0 ? 0 : v) * 10 + (f[i++] - '0');
                if (v > 4096) v = 4096;  // a width from a bad catalog must not allocate without bound
            }
            target = v;
        };
        readNumber(s.width);
        if (i < f.size() && f[i] == '.') {
            ++i;
            readNumber(s.precision);
            if (s.precision < 0) s.precision = 0;
        }
        // Length modifiers say how wide the C argument was; our arguments carry
        // their own type, so the modifiers are read and dropped.
        while (i < f.size()) {
            char m = f[i];
            if (m == 'h' || m == 'l' || m == 'L' || m == 'z' || m == 'j' || m == 't' || m == 'w' || m == 'q') {
                ++i;
            } else if (m == 'I') {
                ++i;
                if (f.substr(i, 2) == "64" || f.substr(i, 2) == "32") i += 2;
            } else {
                break;
            }
        }
        if (i >= f.size()) {
            out.append(f.substr(start));  // a lone or unfinished conversion at the end stays as written
            break;
        }
        s.conv = f[i++];
        if (bad) {
            Pad(out, kMismatchedArgument, s);
            continue;
        }
        if (next >= args.size()) {
            out.append(kMissingArgument);
            ++next;
            continue;
        }
        AppendOne(out, s, args[next++]);
    }
    return out;
}

}  // namespace Talvex
