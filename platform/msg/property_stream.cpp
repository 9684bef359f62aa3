/*
 * Builds the __properties_version1.0 stream of one storage. A fixed-size value is kept inside its
 * 16-byte entry; a variable-size value gets its own __substg1.0_ stream at once, and its entry
 * keeps the size. Add, AddMultiValued and AddStreamEntry collect entries; Write must come last,
 * after the counts are set, and writes a kind-dependent header followed by the entries sorted by
 * tag.
 */
#include "platform/msg/property_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text/utf16.h"

namespace Talvex::Platform::Msg {

namespace M = Talvex::Platform::Mapi;

namespace {

// PROPATTR_READABLE | PROPATTR_WRITABLE, as Outlook marks its properties.
constexpr uint32_t kPropertyFlags = 0x6;

// Writes the low `bytes` bytes little-endian, e.g. (0x0102, 4) gives 02 01 00 00.
void Append(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Raw bit pattern of the value, zero-extended to 64 bits; a float fills only the low 4 bytes.
template <class T>
uint64_t Bits(T value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

bool IsText(uint32_t type) { return type == M::PT_UNICODE || type == M::PT_STRING8; }

// The 8-byte field of a fixed-size value; false for other types.
bool FixedValue(const M::PropValue& v, uint64_t& out) {
    switch (v.Type()) {
    // Narrowed to 16 bits and zero-extended, so -1 is stored as 0xFFFF.
    case M::PT_SHORT: out = static_cast<uint16_t>(v.i); return true;
    case M::PT_LONG: out = static_cast<uint32_t>(v.i); return true;
    case M::PT_BOOLEAN: out = v.i ? 1 : 0; return true;
    // The value is held as a double and narrowed to float before its bits are taken.
    case M::PT_FLOAT: out = Bits(static_cast<float>(v.d)); return true;
    case M::PT_DOUBLE:
    case M::PT_APPTIME: out = Bits(v.d); return true;
    case M::PT_CURRENCY:
    case M::PT_I8:
    case M::PT_SYSTIME: out = static_cast<uint64_t>(v.i); return true;
    default: return false;
    }
}

// Bytes of one element of a fixed-size multi-valued property, 0 if the type
// is not one.
int FixedElementSize(uint32_t baseType) {
    switch (baseType) {
    case M::PT_SHORT: return 2;
    case M::PT_LONG:
    case M::PT_FLOAT: return 4;
    case M::PT_DOUBLE:
    case M::PT_APPTIME:
    case M::PT_CURRENCY:
    case M::PT_I8:
    case M::PT_SYSTIME: return 8;
    case M::PT_CLSID: return 16;
    default: return 0;
    }
}

}  // namespace

// E.g. tag 0x0037001F gives "__substg1.0_0037001F".
std::string ValueStreamName(uint32_t tag) {
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%08X", tag);
    return name;
}

// Stream of element `index` of a multi-valued property, e.g. (0x1102, 2) gives
// "__substg1.0_00001102-00000002".
std::string ValueStreamName(uint32_t tag, uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%08X-%08X", tag, index);
    return name;
}

void PropertyStream::AddStreamEntry(uint32_t tag, uint32_t size) { entries_.push_back({tag, size}); }

bool PropertyStream::Add(CompoundFileWriter& file, CompoundFileWriter::EntryId storage, const M::PropValue& v) {
    uint32_t type = v.Type();
    // Text tags, single- or multi-valued, are switched to PT_UNICODE with the MV flag kept,
    // because every string is written as UTF-16.
    uint32_t tag = IsText(type & ~M::MV_FLAG) ? M::CHANGE_PROP_TYPE(v.tag, (type & M::MV_FLAG) | M::PT_UNICODE) : v.tag;
    uint64_t fixed = 0;
    if (FixedValue(v, fixed)) {
        entries_.push_back({tag, fixed});
        return true;
    }
    if (type & M::MV_FLAG) return AddMultiValued(file, storage, v, tag);
    std::string bytes;
    uint32_t size = 0;
    if (IsText(type)) {
        bytes = Utf8ToUtf16Le(v.s);
        // E.g. "ab" is 4 bytes of UTF-16, so its entry records 6.
        size = static_cast<uint32_t>(bytes.size() + 2);  // counts the NUL the stream leaves out
    } else if (type == M::PT_BINARY || type == M::PT_CLSID) {
        bytes = v.s;
        size = static_cast<uint32_t>(bytes.size());
    } else {
        return true;  // PT_ERROR, PT_NULL, PT_OBJECT, unknown types: nothing a file can hold
    }
    if (!file.AddStream(storage, ValueStreamName(tag), bytes)) return false;
    entries_.push_back({tag, size});
    return true;
}

bool PropertyStream::AddMultiValued(CompoundFileWriter& file, CompoundFileWriter::EntryId storage,
                                    const M::PropValue& v, uint32_t tag) {
    const uint32_t base = M::PROP_TYPE(tag) & ~M::MV_FLAG;
    std::string stream;  // the values, or their lengths
    // Fixed-size values go into one stream back to back, so its size is count × element size.
    if (int element = FixedElementSize(base)) {
        // The values back to back.
        if (base == M::PT_CLSID) {
            // Each CLSID is cut or zero-padded to exactly 16 bytes.
            for (const std::string& s : v.mvs)
                stream += s.substr(0, 16) + std::string(16 - std::min<size_t>(s.size(), 16), '\0');
        } else if (base == M::PT_FLOAT) {
            for (double d : v.mvd) Append(stream, Bits(static_cast<float>(d)), 4);
        } else if (base == M::PT_DOUBLE || base == M::PT_APPTIME) {
            for (double d : v.mvd) Append(stream, Bits(d), 8);
        } else {
            for (int64_t i : v.mvi) Append(stream, static_cast<uint64_t>(i), element);
        }
    } else if (base == M::PT_UNICODE || base == M::PT_BINARY) {
        // A length stream plus one stream per value; strings keep their NUL.
        for (uint32_t i = 0; i < v.mvs.size(); ++i) {
            // The length stream records 4 bytes per Unicode value (its length including the NUL)
            // and 8 bytes per binary value.
            std::string bytes = base == M::PT_UNICODE ? Utf8ToUtf16Le(v.mvs[i]) + std::string(2, '\0') : v.mvs[i];
            Append(stream, bytes.size(), base == M::PT_UNICODE ? 4 : 8);
            if (!file.AddStream(storage, ValueStreamName(tag, i), bytes)) return false;
        }
    } else {
        return true;  // no multi-valued form in a .msg
    }
    if (!file.AddStream(storage, ValueStreamName(tag), stream)) return false;
    entries_.push_back({tag, static_cast<uint32_t>(stream.size())});
    return true;
}

// The header is 8 reserved bytes, plus the counts for messages, plus 8 more for the top message:
// 32 bytes for the top message, 24 for an embedded one, 8 for the rest. A stable sort keeps
// entries with equal tags in the order they were added.
bool PropertyStream::Write(CompoundFileWriter& file, CompoundFileWriter::EntryId storage) const {
    std::string out(8, '\0');  // reserved
    if (kind_ == ObjectKind::TopMessage || kind_ == ObjectKind::EmbeddedMessage) {
        Append(out, recipients_, 4);   // next recipient ID
        Append(out, attachments_, 4);  // next attachment ID
        Append(out, recipients_, 4);
        Append(out, attachments_, 4);
        if (kind_ == ObjectKind::TopMessage) out.append(8, '\0');
    }
    std::vector<Entry> sorted = entries_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    for (const Entry& e : sorted) {
        Append(out, e.tag, 4);
        Append(out, kPropertyFlags, 4);
        Append(out, e.value, 8);
    }
    return file.AddStream(storage, "__properties_version1.0", out);
}

}  // namespace Talvex::Platform::Msg
