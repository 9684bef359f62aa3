/*
 * Reads a node's property context and decodes its values on demand. Open checks the heap's client
 * signature and reads its B-tree-on-heap. Each record has a 2-byte property id key and 6 data
 * bytes: a 16-bit type and a 32-bit inline value or HNID. Open keeps these as entries sorted by
 * tag. A context built by FromValues holds decoded values instead, and Has, Get, All and
 * OpenStream test values_ to choose which source to use. DecodeValueBytes and DecodeHnidValue turn
 * stored bytes into a PropValue.
 */
#include "platform/pst/ltp/property_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/pst/internal/le.h"
#include "platform/text/codepage.h"

namespace Talvex::Pst {

using Platform::CodePageToUtf8;
using Platform::Utf16LeToUtf8;
namespace {

// Size of one element of a fixed-size type, 0 for variable-size types.
size_t FixedSize(PropType t) {
    // Guid counts as fixed (16 bytes) here, but the callers store and decode it like variable
    // data, because DecodeFixed has no case for it.
    switch (t) {
    case PropType::Int16: return 2;
    case PropType::Int32:
    case PropType::Float32:
    case PropType::ErrorCode: return 4;
    case PropType::Boolean: return 1;
    case PropType::Float64:
    case PropType::Currency:
    case PropType::FloatingTime:
    case PropType::Int64:
    case PropType::Time: return 8;
    case PropType::Guid: return 16;
    default: return 0;
    }
}

// Removes trailing NULs left by zero-terminated text, so "ab\0" becomes "ab".
std::string StripNuls(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Trailing NUL bytes are cut before conversion, so the terminator never reaches the UTF-8 text.
std::string String8ToUtf8(std::string_view raw, uint32_t cp) {
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    return CodePageToUtf8(raw, cp);
}

// One fixed-size element at `p` into the scalar members of `v`.
void DecodeFixed(PropType t, const uint8_t* p, int64_t& i, double& d) {
    // Elements are little-endian. Signed widths are sign-extended into i, so an Int16 of 0xFFFF
    // becomes -1. Any nonzero Boolean byte gives 1. Floats go to d. A type with no case leaves i
    // and d unchanged.
    switch (t) {
    case PropType::Int16: i = int16_t(Le16(p)); break;
    case PropType::Int32:
    case PropType::ErrorCode: i = int32_t(Le32(p)); break;
    case PropType::Boolean: i = p[0] != 0; break;
    case PropType::Float32: {
        float f;
        std::memcpy(&f, p, 4);
        d = f;
        break;
    }
    case PropType::Float64:
    case PropType::FloatingTime: std::memcpy(&d, p, 8); break;
    case PropType::Currency:
    case PropType::Int64:
    case PropType::Time: i = int64_t(Le64(p)); break;
    default: break;
    }
}

}  // namespace

Status DecodeValueBytes(std::span<const uint8_t> raw, uint32_t codePage, PropValue& v) {
    const PropType t = v.Type();
    // size is the stored byte count for every kind of value, including text and multi-valued data.
    v.size = raw.size();
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    auto bad = [&](const std::string& what) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", v.tag);
        return MakeError(ErrorCode::BadStructure, 0, std::string("property ") + buf + ": " + what);
    };
    if (!IsMultiValued(t)) {
        size_t fixed = FixedSize(t);
        // Guid is left out here so its 16 bytes are kept in `bytes` below.
        if (fixed > 0 && t != PropType::Guid) {
            // A fixed value must be exactly its width; for example, an Int32 stored in 2 bytes is
            // rejected.
            if (raw.size() != fixed)
                return bad("value has " + std::to_string(raw.size()) + " bytes, expected " + std::to_string(fixed));
            DecodeFixed(t, raw.data(), v.i, v.d);
            return Ok{};
        }
        if (t == PropType::Guid && raw.size() != 16) return bad("GUID value is not 16 bytes");
        if (t == PropType::String) v.str = StripNuls(Utf16LeToUtf8(text));
        else if (t == PropType::String8) {
            // String8 keeps both the raw code-page bytes and the UTF-8 conversion.
            v.bytes.assign(text);
            v.str = String8ToUtf8(text, codePage);
        } else {
            v.bytes.assign(text);
        }
        return Ok{};
    }
    const PropType e = ElementType(t);
    size_t fixed = FixedSize(e);
    // Fixed-size multi-values are packed with no count, so 12 bytes of MultiInt32 are three
    // values.
    if (fixed > 0) {
        if (raw.size() % fixed != 0) return bad("multi-valued data is not a whole number of elements");
        for (size_t off = 0; off < raw.size(); off += fixed) {
            if (e == PropType::Guid) {
                v.mvBytes.emplace_back(text.substr(off, 16));
                continue;
            }
            int64_t i = 0;
            double d = 0;
            DecodeFixed(e, raw.data() + off, i, d);
            if (e == PropType::Float32 || e == PropType::Float64 || e == PropType::FloatingTime)
                v.mvDouble.push_back(d);
            else v.mvInt.push_back(i);
        }
        return Ok{};
    }
    // An empty variable-size multi-value has no count and decodes to zero items.
    if (raw.empty()) return Ok{};
    if (raw.size() < 4) return bad("multi-valued data shorter than its count");
    // Layout: a 32-bit count, then count 32-bit offsets from the start of the value, then the
    // items. Item k ends where item k+1 begins, and the last item ends at the end of the data.
    uint32_t count = Le32(raw.data());
    // Dividing the remaining size rather than multiplying the count keeps this check from
    // overflowing.
    if (count > (raw.size() - 4) / 4) return bad("multi-valued count " + std::to_string(count) + " exceeds the data");
    const size_t dataStart = 4 + size_t(count) * 4;
    for (uint32_t k = 0; k < count; ++k) {
        size_t begin = Le32(raw.data() + 4 + k * 4);
        size_t end = k + 1 < count ? Le32(raw.data() + 4 + (k + 1) * 4) : raw.size();
        // Example: count 2, 20 bytes, offsets {12, 16}. dataStart is 12, so item 0 is bytes 12..15
        // and item 1 is bytes 16..19. An offset below 12 would point into the count or offset
        // table and is rejected.
        if (begin < dataStart || begin > end || end > raw.size())
            return bad("multi-valued item offsets are out of order or range");
        std::string_view item = text.substr(begin, end - begin);
        if (e == PropType::String) v.mvStr.push_back(StripNuls(Utf16LeToUtf8(item)));
        else if (e == PropType::String8) {
            v.mvBytes.emplace_back(item);
            v.mvStr.push_back(String8ToUtf8(item, codePage));
        } else {
            v.mvBytes.emplace_back(item);
        }
    }
    return Ok{};
}

Result<PropertyContext> PropertyContext::Open(const Node& node, uint32_t codePage) {
    auto heap = Heap::Open(node);
    if (!heap) return heap.error();
    if (heap->ClientSignature() != 0xBC)
        return MakeError(ErrorCode::BadStructure, node.nid(),
                         "not a property context (heap client " + Hex(heap->ClientSignature()) + ")");
    auto bth = Bth::Open(*heap, heap->UserRoot());
    if (!bth) return bth.error();
    // These sizes match the tag and value layout read below.
    if (bth->KeySize() != 2 || bth->DataSize() != 6)
        return MakeError(ErrorCode::BadStructure, node.nid(), "property context B-tree has wrong record sizes");
    PropertyContext pc;
    pc.heap_ = *heap;
    pc.codePage_ = codePage;
    Status s = bth->ForEach([&](std::span<const uint8_t> k, std::span<const uint8_t> d) {
        // The key's id goes in the tag's high half and the type from the first two data bytes goes
        // in the low half. The last four data bytes are the inline value or HNID.
        pc.entries_.push_back({(uint32_t(Le16(k.data())) << 16) | Le16(d.data()), Le32(d.data() + 2)});
    });
    if (!s) return s.error();
    // Sorting by tag keeps FindEntry's binary search valid and puts all types of one id together.
    // stable_sort keeps tree order among equal tags.
    std::stable_sort(pc.entries_.begin(), pc.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    for (const Entry& e : pc.entries_) pc.tags_.push_back(e.tag);
    return pc;
}

// Values are sorted by tag and held in a shared_ptr, so copies of the context share one vector. No
// heap is set, and nid() returns `nid` instead.
PropertyContext PropertyContext::FromValues(Nid nid, std::vector<PropValue> values) {
    std::stable_sort(values.begin(), values.end(),
                     [](const PropValue& a, const PropValue& b) { return a.tag < b.tag; });
    PropertyContext pc;
    pc.valuesNid_ = nid;
    for (const PropValue& v : values) pc.tags_.push_back(v.tag);
    pc.values_ = std::make_shared<const std::vector<PropValue>>(std::move(values));
    return pc;
}

const PropValue* PropertyContext::FindValue(uint16_t propId) const {
    // A linear scan that returns the first value with the id, which after the sort is the one with
    // the lowest type.
    for (const PropValue& v : *values_)
        if (v.Id() == propId) return &v;
    return nullptr;
}

const PropertyContext::Entry* PropertyContext::FindEntry(uint16_t propId) const {
    // Searching for id << 16 finds the first entry of that id whatever its type. For example, id
    // 0x3001 searches for 0x30010000 and lands on tag 0x3001001F.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), uint32_t(propId) << 16,
                               [](const Entry& e, uint32_t key) { return e.tag < key; });
    if (it == entries_.end() || IdOfTag(it->tag) != propId) return nullptr;
    return &*it;
}

bool PropertyContext::Has(uint16_t propId) const {
    return values_ ? FindValue(propId) != nullptr : FindEntry(propId) != nullptr;
}

Result<PropValue> PropertyContext::Decode(const Entry& e, uint64_t loadLimit) const {
    PropValue v;
    v.tag = e.tag;
    const PropType t = v.Type();
    // Multi-valued types are never inline, so fixed is forced to 0 for them.
    size_t fixed = IsMultiValued(t) ? 0 : FixedSize(t);
    // Null and Unspecified carry no value, so the tag alone is returned.
    if (t == PropType::Null || t == PropType::Unspecified) return v;
    if (fixed > 0 && fixed <= 4) {
        // Values of four bytes or less are stored in place of the HNID.
        uint8_t b[4];
        // The 32-bit value is split back into little-endian bytes so DecodeFixed reads it as it
        // would from the file; an Int16 uses the low two.
        for (int k = 0; k < 4; ++k) b[k] = uint8_t(e.value >> (8 * k));
        DecodeFixed(t, b, v.i, v.d);
        v.size = fixed;
        return v;
    }
    // Wider values, including 8-byte scalars and GUIDs, are reached through the HNID.
    return DecodeHnidValue(heap_, e.value, std::move(v), loadLimit, codePage_);
}

Result<PropValue> DecodeHnidValue(const Heap& heap, uint32_t hnid, PropValue v, uint64_t loadLimit, uint32_t codePage) {
    if (hnid != 0 && IsHid(hnid)) {
        // Decoded where it lies in the heap page: most values are small
        // allocations, and a copy of each first would double the work.
        BlockData keep;
        auto bytes = heap.Get(hnid, keep);
        if (!bytes) return bytes.error();
        Status s = DecodeValueBytes(*bytes, codePage, v);
        // DecodeValueBytes reports nid 0, so the error is rebuilt with the node's id.
        if (!s) return MakeError(s.error().code, heap.node().nid(), s.error().message);
        return v;
    }
    // A subnode, or HNID 0, goes through ReadHnid, which may stop at loadLimit and report only the
    // size.
    auto raw = ReadHnid(heap, hnid, loadLimit);
    if (!raw) return raw.error();
    if (!raw->loaded) {
        v.notLoaded = true;
        v.size = raw->size;
        return v;
    }
    Status s = DecodeValueBytes({reinterpret_cast<const uint8_t*>(raw->bytes.data()), raw->bytes.size()}, codePage, v);
    if (!s) return MakeError(s.error().code, heap.node().nid(), s.error().message);
    return v;
}

std::vector<PropValue> PropertyContext::All(uint64_t loadLimit, std::vector<Error>* errors) const {
    if (values_) return *values_;
    std::vector<PropValue> out;
    out.reserve(entries_.size());
    // Each entry is decoded on its own, so a bad value drops only itself from the result.
    for (const Entry& e : entries_) {
        auto v = Decode(e, loadLimit);
        if (v) out.push_back(std::move(*v));
        else if (errors) errors->push_back(v.error());
    }
    return out;
}

Result<PropValue> PropertyContext::Get(uint16_t propId, uint64_t loadLimit) const {
    if (values_) {
        const PropValue* v = FindValue(propId);
        if (!v) return MakeError(ErrorCode::NotFound, nid(), "property " + Hex(propId) + " not present");
        return *v;
    }
    const Entry* e = FindEntry(propId);
    if (!e) return MakeError(ErrorCode::NotFound, nid(), "property " + Hex(propId) + " not present");
    return Decode(*e, loadLimit);
}

Result<ValueStream> PropertyContext::OpenStream(uint16_t propId) const {
    if (values_) {
        const PropValue* v = FindValue(propId);
        if (!v) return MakeError(ErrorCode::NotFound, nid(), "property " + Hex(propId) + " not present");
        // As stored: Unicode text as UTF-16LE, everything else as its bytes.
        if (v->Type() == PropType::String) return ValueStream::FromBytes(Platform::Utf8ToUtf16Le(v->str));
        return ValueStream::FromBytes(v->bytes);
    }
    const Entry* e = FindEntry(propId);
    if (!e) return MakeError(ErrorCode::NotFound, nid(), "property " + Hex(propId) + " not present");
    const PropType t = TypeOfTag(e->tag);
    // Fixed scalars other than GUIDs have no stream form; GUIDs and multi-valued values are
    // streamed from their stored bytes.
    if (!IsMultiValued(t) && FixedSize(t) > 0 && t != PropType::Guid)
        return MakeError(ErrorCode::Unsupported, nid(), "property " + Hex(propId) + " is not a stream type");
    // A subnode value is streamed from the subnode itself without being loaded first; a heap value
    // is read whole, with no limit.
    if (e->value != 0 && !IsHid(e->value)) {
        auto sub = heap_.node().Subnode(e->value);
        if (!sub) return sub.error();
        return ValueStream::FromNode(std::move(*sub));
    }
    auto raw = ReadHnid(heap_, e->value, UINT64_MAX);
    if (!raw) return raw.error();
    return ValueStream::FromBytes(std::move(raw->bytes));
}

std::optional<std::string> PropertyContext::String(uint16_t propId) const {
    if (!Has(propId)) return std::nullopt;  // common, and cheaper than the error Get describes
    // Reads at most kDefaultLoadLimit bytes of the value.
    auto v = Get(propId, kDefaultLoadLimit);
    if (!v || (v->Type() != PropType::String && v->Type() != PropType::String8)) return std::nullopt;
    return v->str;
}

std::optional<int64_t> PropertyContext::Integer(uint16_t propId) const {
    if (!Has(propId)) return std::nullopt;  // common, and cheaper than the error Get describes
    // Get's default limit is unlimited; only the integer-like types listed below produce a result.
    auto v = Get(propId);
    if (!v) return std::nullopt;
    switch (v->Type()) {
    case PropType::Int16:
    case PropType::Int32:
    case PropType::Int64:
    case PropType::Boolean:
    case PropType::Time:
    case PropType::Currency:
    // Booleans come back as 0 or 1, Time as FILETIME ticks and Currency as its raw scaled integer.
    case PropType::ErrorCode: return v->i;
    default: return std::nullopt;
    }
}

std::optional<std::string> PropertyContext::Binary(uint16_t propId) const {
    if (!Has(propId)) return std::nullopt;  // common, and cheaper than the error Get describes
    auto v = Get(propId, kDefaultLoadLimit);
    // A value over the load limit gives nullopt, not empty bytes.
    if (!v || v->notLoaded || v->Type() != PropType::Binary) return std::nullopt;
    return v->bytes;
}

}  // namespace Talvex::Pst
