/*
 * Builds property values and answers requests for them. The factories fill the tag and one value
 * member. ByteSize measures a value against kLargeValueLimit. ValueForTag and its map lookup,
 * GetFromMap, answer a missing, unreadable, mismatched or oversized property with a PT_ERROR value
 * that carries the HRESULT, not with a failed call.
 */
#include "platform/mapi/prop_value.h"

namespace Talvex::Platform::Mapi {

namespace {

bool IsString(uint32_t type) { return type == PT_UNICODE || type == PT_STRING8; }

}  // namespace

// A deferred value's bytes are not loaded, so its recorded size is used. For example, two 10-byte
// strings plus three longs give 20 + 24 = 44.
uint64_t PropValue::ByteSize() const {
    if (deferred) return size;
    uint64_t n = s.size();
    for (const auto& v : mvs) n += v.size();
    return n + mvi.size() * 8 + mvd.size() * 8;
}

// errorType keeps the requested type, so a damaged property is still listed under its own type.
PropValue PropValue::MakeError(uint32_t tag, HRESULT hr) {
    PropValue v;
    v.tag = CHANGE_PROP_TYPE(tag, PT_ERROR);
    v.i = static_cast<uint32_t>(hr);
    v.errorType = PROP_TYPE(tag);
    return v;
}

PropValue PropValue::Long(uint32_t tag, int64_t value) {
    PropValue v;
    v.tag = tag;
    v.i = value;
    return v;
}

PropValue PropValue::Double(uint32_t tag, double value) {
    PropValue v;
    v.tag = tag;
    v.d = value;
    return v;
}

PropValue PropValue::String(uint32_t tag, std::string value) {
    PropValue v;
    v.tag = tag;
    v.s = std::move(value);
    return v;
}

PropValue PropValue::MultiString(uint32_t tag, std::vector<std::string> values) {
    PropValue v;
    v.tag = tag;
    v.mvs = std::move(values);
    return v;
}

PropValue PropValue::MultiLong(uint32_t tag, std::vector<int64_t> values) {
    PropValue v;
    v.tag = tag;
    v.mvi = std::move(values);
    return v;
}

bool TypeAnswers(uint32_t storedType, uint32_t wanted) {
    if (wanted == PT_UNSPECIFIED || wanted == storedType) return true;
    // Only string types cross over, and only with the same valuedness: PT_MV_UNICODE answers
    // PT_MV_STRING8, never PT_STRING8.
    bool storedMv = storedType & MV_FLAG, wantedMv = wanted & MV_FLAG;
    if (storedMv != wantedMv) return false;
    return IsString(storedType & ~MV_FLAG) && IsString(wanted & ~MV_FLAG);
}

PropValue ValueForTag(const PropValue* stored, uint32_t tag, bool limitLarge) {
    if (!stored) return PropValue::MakeError(tag, MAPI_E_NOT_FOUND);
    if (stored->IsError()) return PropValue::MakeError(tag, stored->Error());
    uint32_t wanted = PROP_TYPE(tag);
    if (!TypeAnswers(stored->Type(), wanted)) return PropValue::MakeError(tag, MAPI_E_NOT_FOUND);
    // A deferred value is answered as too large even without limitLarge, because its bytes are not
    // in memory.
    if (stored->deferred || (limitLarge && stored->ByteSize() > kLargeValueLimit))
        return PropValue::MakeError(tag, MAPI_E_NOT_ENOUGH_MEMORY);
    PropValue v = *stored;
    // Text is UTF-8 in both string types here, so the conversion between them
    // is a change of tag; the type asked for is the type answered.
    v.tag = wanted == PT_UNSPECIFIED ? PROP_TAG(stored->Type(), PROP_ID(tag)) : tag;
    return v;
}

PropValue GetFromMap(const PropMap& map, uint32_t tag, bool limitLarge) {
    auto it = map.find(PROP_ID(tag));
    return ValueForTag(it == map.end() ? nullptr : &it->second, tag, limitLarge);
}

}  // namespace Talvex::Platform::Mapi
