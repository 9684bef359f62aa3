/*
 * Turns property types and values into text for diagnostics. PropTypeName maps each named single
 * type to its PT_ name. It names a multi-valued type by its element's name, and any other value
 * becomes hex. ToDisplayString picks the member that holds the value by its type and formats it
 * through the HexBytes and Quote helpers, which cut off at a byte limit.
 */
#include "platform/pst/ltp/prop_value.h"

#include <cstdio>

namespace Talvex::Pst {

std::string PropTypeName(PropType t) {
    switch (t) {
    case PropType::Unspecified: return "PT_UNSPECIFIED";
    case PropType::Null: return "PT_NULL";
    case PropType::Int16: return "PT_SHORT";
    case PropType::Int32: return "PT_LONG";
    case PropType::Float32: return "PT_FLOAT";
    case PropType::Float64: return "PT_DOUBLE";
    case PropType::Currency: return "PT_CURRENCY";
    case PropType::FloatingTime: return "PT_APPTIME";
    case PropType::ErrorCode: return "PT_ERROR";
    case PropType::Boolean: return "PT_BOOLEAN";
    case PropType::Object: return "PT_OBJECT";
    case PropType::Int64: return "PT_I8";
    case PropType::String8: return "PT_STRING8";
    case PropType::String: return "PT_UNICODE";
    case PropType::Time: return "PT_SYSTIME";
    case PropType::Guid: return "PT_CLSID";
    case PropType::ServerId: return "PT_SVREID";
    case PropType::Restriction: return "PT_SRESTRICT";
    case PropType::RuleAction: return "PT_ACTIONS";
    case PropType::Binary: return "PT_BINARY";
    default: break;
    }
    // Example: 0x101F has no case above; its element 0x001F is PT_UNICODE, so the name becomes
    // PT_MV_UNICODE. An element with no name falls through to the hex form below.
    if (IsMultiValued(t) && !IsMultiValued(ElementType(t))) {
        std::string e = PropTypeName(ElementType(t));
        if (e.rfind("PT_", 0) == 0) return "PT_MV_" + e.substr(3);
    }
    char buf[16];
    // An unnamed type such as 0x0099 becomes "0x0099".
    std::snprintf(buf, sizeof buf, "0x%04X", unsigned(t));
    return buf;
}

std::string GuidToString(const Guid& g) {
    char buf[40];
    // The first three groups print their bytes in reverse order and the last eight bytes print in
    // order, so bytes 00 01 .. 0F give {03020100-0504-0706-0809-0A0B0C0D0E0F}.
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return buf;
}

size_t PropValue::Count() const {
    // mvBytes counts only when mvStr is empty, because a MultiString8 value fills both lists with
    // the same items (see DecodeValueBytes).
    return mvInt.size() + mvDouble.size() + mvStr.size() + (mvStr.empty() ? mvBytes.size() : 0);
}

namespace {

// Upper-case hex of at most max bytes, so up to 2*max characters, with "..." appended when bytes
// were left out.
std::string HexBytes(const std::string& b, size_t max) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < b.size() && i < max; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", uint8_t(b[i]));
        out += buf;
    }
    if (b.size() > max) out += "...";
    return out;
}

// Quotes and backslashes get a backslash, CR and LF become \r and \n, other bytes below 0x20
// become '?', and all other bytes are copied as they are; at most max bytes are taken.
std::string Quote(const std::string& s, size_t max) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        char c = s[i];
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (uint8_t(c) < 0x20) out += '?';
        else out += c;
    }
    if (s.size() > max) out += "...";
    return out + "\"";
}

}  // namespace

std::string PropValue::ToDisplayString(size_t maxBytes) const {
    // An unloaded value shows only its stored size.
    if (notLoaded) return "(" + std::to_string(size) + " bytes, not loaded)";
    PropType t = Type();
    auto number = [](double d) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%g", d);
        return std::string(buf);
    };
    if (IsMultiValued(t)) {
        std::string out = "[";
        size_t n = 0;
        // sep gives "" for the first item and ", " for every later one. The counter is shared by
        // all four lists.
        auto sep = [&] { return n++ ? ", " : ""; };
        for (int64_t v : mvInt) out += sep() + std::to_string(v);
        for (double v : mvDouble) out += sep() + number(v);
        for (const auto& v : mvStr) out += sep() + Quote(v, maxBytes);
        // Skipped when mvStr is filled, for the same reason as in Count.
        if (mvStr.empty())
            for (const auto& v : mvBytes) out += sep() + HexBytes(v, maxBytes);
        return out + "]";
    }
    switch (t) {
    case PropType::Int16:
    case PropType::Int32:
    case PropType::Int64:
    case PropType::Currency:
    // Currency and Time print as raw integers: the scaled value and FILETIME ticks.
    case PropType::Time: return std::to_string(i);
    case PropType::ErrorCode: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", uint32_t(i));
        return buf;
    }
    case PropType::Boolean: return i ? "true" : "false";
    case PropType::Float32:
    case PropType::Float64:
    case PropType::FloatingTime: return number(d);
    case PropType::String:
    case PropType::String8: return Quote(str, maxBytes);
    case PropType::Guid:
        // A GUID of any length other than 16 is shown as hex.
        if (bytes.size() == 16) {
            Guid g;
            std::copy(bytes.begin(), bytes.end(), g.begin());
            return GuidToString(g);
        }
        return HexBytes(bytes, maxBytes);
    default: return HexBytes(bytes, maxBytes);
    }
}

}  // namespace Talvex::Pst
