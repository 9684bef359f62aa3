// Typed property values as read from property and table contexts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Talvex::Pst {

enum class PropType : uint16_t {
    Unspecified = 0x0000,
    Null = 0x0001,
    Int16 = 0x0002,
    Int32 = 0x0003,
    Float32 = 0x0004,
    Float64 = 0x0005,
    Currency = 0x0006,
    FloatingTime = 0x0007,  // OLE date
    ErrorCode = 0x000A,
    Boolean = 0x000B,
    Object = 0x000D,
    Int64 = 0x0014,
    String8 = 0x001E,  // 8-bit text in the store's/message's code page
    String = 0x001F,   // UTF-16LE in the file, UTF-8 here
    Time = 0x0040,     // FILETIME
    Guid = 0x0048,
    ServerId = 0x00FB,
    Restriction = 0x00FD,
    RuleAction = 0x00FE,
    Binary = 0x0102,
    MultiInt16 = 0x1002,
    MultiInt32 = 0x1003,
    MultiFloat32 = 0x1004,
    MultiFloat64 = 0x1005,
    MultiCurrency = 0x1006,
    MultiFloatingTime = 0x1007,
    MultiInt64 = 0x1014,
    MultiString8 = 0x101E,
    MultiString = 0x101F,
    MultiTime = 0x1040,
    MultiGuid = 0x1048,
    MultiBinary = 0x1102,
};

constexpr uint16_t kMultiValueFlag = 0x1000;

inline uint32_t MakeTag(uint16_t id, PropType type) { return (uint32_t(id) << 16) | uint16_t(type); }
inline uint16_t IdOfTag(uint32_t tag) { return uint16_t(tag >> 16); }
inline PropType TypeOfTag(uint32_t tag) { return PropType(tag & 0xFFFF); }
inline bool IsMultiValued(PropType t) { return (uint16_t(t) & kMultiValueFlag) != 0; }
inline PropType ElementType(PropType t) { return PropType(uint16_t(t) & ~kMultiValueFlag); }
// "PT_LONG", "PT_MV_UNICODE", ... or "0x1234".
std::string PropTypeName(PropType t);

using Guid = std::array<uint8_t, 16>;
// "{00020329-0000-0000-C000-000000000046}"
std::string GuidToString(const Guid& g);

// One property. Which member holds the value depends on the type:
//   i      Int16, Int32, Boolean (0/1), ErrorCode, Int64, Currency (raw
//          scaled integer), Time (FILETIME ticks)
//   d      Float32, Float64, FloatingTime (OLE date)
//   str    String and String8, as UTF-8 (String8 converted from its code page)
//   bytes  Binary, Guid (16 bytes), Object (8 bytes: subnode id, size),
//          String8 (the raw code-page bytes, kept for callers that need them),
//          and every other type's raw bytes
//   mv*    multi-valued types: mvInt, mvDouble, mvStr (MV strings as UTF-8),
//          mvBytes (MV binary, MV GUID, MV String8 raw bytes)
// A value larger than the reader's limit is not loaded: `notLoaded` is set,
// `size` holds its size, and the value is read with OpenStream().
struct PropValue {
    uint32_t tag = 0;
    int64_t i = 0;
    double d = 0;
    std::string str;
    std::string bytes;
    std::vector<int64_t> mvInt;
    std::vector<double> mvDouble;
    std::vector<std::string> mvStr;
    std::vector<std::string> mvBytes;
    bool notLoaded = false;
    uint64_t size = 0;  // size of the stored value in bytes

    uint16_t Id() const { return IdOfTag(tag); }
    PropType Type() const { return TypeOfTag(tag); }
    // Number of values of a multi-valued property.
    size_t Count() const;
    // A short text for diagnostics (numbers, quoted text, hex for bytes).
    std::string ToDisplayString(size_t maxBytes = 64) const;
};

}  // namespace Talvex::Pst
