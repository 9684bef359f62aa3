// Property values (the SPropValue of this layer) and a property bag keyed by
// property id.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/mapi/hresult.h"
#include "platform/mapi/tags.h"

namespace Talvex::Platform::Mapi {

// Values larger than this many bytes (as stored) are not returned by GetProps
// or in table rows: their slot carries the error MAPI_E_NOT_ENOUGH_MEMORY and
// the value is read with OpenProperty as a stream, as MAPI stores answer for
// large bodies and attachment data.
constexpr uint64_t kLargeValueLimit = 32 * 1024;

// One property. The member that holds the value depends on the type:
//   i    PT_SHORT, PT_LONG, PT_BOOLEAN (0/1), PT_I8, PT_CURRENCY,
//        PT_SYSTIME (FILETIME ticks), PT_ERROR (the HRESULT, as unsigned)
//   d    PT_FLOAT, PT_DOUBLE, PT_APPTIME
//   s    PT_UNICODE and PT_STRING8 as UTF-8 text (the "ANSI" code page of
//        this program is UTF-8), PT_BINARY and PT_CLSID bytes, PT_OBJECT
//   mvi / mvd / mvs  the multi-valued forms of the above
// `deferred` marks a stored value that was too large to load with its object;
// `size` is its size, and its bytes come from the object's stream.
struct PropValue {
    uint32_t tag = PROP_TAG(PT_ERROR, 0);
    int64_t i = 0;
    double d = 0;
    std::string s;
    std::vector<int64_t> mvi;
    std::vector<double> mvd;
    std::vector<std::string> mvs;
    bool deferred = false;
    uint64_t size = 0;
    // Of an error value: the type of the tag it was made for, so that a
    // stored value that cannot be read is still listed with its own type.
    uint32_t errorType = PT_ERROR;

    uint32_t Type() const { return PROP_TYPE(tag); }
    uint32_t Id() const { return PROP_ID(tag); }
    bool IsError() const { return Type() == PT_ERROR; }
    HRESULT Error() const { return IsError() ? static_cast<HRESULT>(i) : S_OK; }
    // Stored size in bytes, as measured against kLargeValueLimit.
    uint64_t ByteSize() const;

    static PropValue MakeError(uint32_t tag, HRESULT hr);
    static PropValue Long(uint32_t tag, int64_t v);  // also PT_SHORT, PT_BOOLEAN, PT_I8, PT_SYSTIME
    static PropValue Bool(uint32_t tag, bool v) { return Long(tag, v ? 1 : 0); }
    static PropValue Double(uint32_t tag, double v);
    static PropValue String(uint32_t tag, std::string v);  // text or binary
    static PropValue MultiString(uint32_t tag, std::vector<std::string> v);
    static PropValue MultiLong(uint32_t tag, std::vector<int64_t> v);
};

// The properties of one object, by property id (one stored type per id).
using PropMap = std::map<uint32_t, PropValue>;

inline void SetProp(PropMap& map, PropValue v) { map[v.Id()] = std::move(v); }

// The value of stored property `stored` as asked for with `tag`, converting
// between PT_STRING8 and PT_UNICODE (and their multi-valued forms) and
// answering PT_UNSPECIFIED with the stored type. A missing property or a type
// that cannot be given is an error value (MAPI_E_NOT_FOUND); a value over
// kLargeValueLimit is MAPI_E_NOT_ENOUGH_MEMORY when `limitLarge` is set.
PropValue ValueForTag(const PropValue* stored, uint32_t tag, bool limitLarge);

// True when the stored type answers a request for `wanted`.
bool TypeAnswers(uint32_t storedType, uint32_t wanted);

// Looks up `tag` in `map` through ValueForTag.
PropValue GetFromMap(const PropMap& map, uint32_t tag, bool limitLarge);

}  // namespace Talvex::Platform::Mapi
