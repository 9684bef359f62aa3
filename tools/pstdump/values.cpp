/*
 * Turns pstdump's property values into display text and JSON. ValueText and ValueJson both branch
 * on the value's type: a single value goes straight to a per-type conversion, and a multi-valued
 * one is walked element by element through ForEachElement, with the same conversion applied to
 * each element. Times are the one case where the text output differs from the reader's own
 * display: FILETIME and OLE-date values are rendered through gmtime_r as ISO 8601. PropertyJson
 * wraps ValueJson into the object a listing prints.
 */
#include "tools/pstdump/values.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "mime/base64.h"

namespace Talvex::PstDump {
namespace {

using Pst::PropType;
using Pst::PropValue;

// The FILETIME of 1970-01-01 UTC and FILETIME ticks per second; their difference and quotient give
// Unix seconds, so epoch + 10000000 is 1970-01-01T00:00:01Z.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimePerSecond = 10000000LL;
constexpr double kOleDateUnixEpoch = 25569.0;  // 1970-01-01 as an OLE date

// Returns an empty string when gmtime_r cannot represent the seconds; `suffix` is "Z" for UTC
// FILETIMEs and empty for floating OLE dates.
std::string IsoFromUnixSeconds(int64_t seconds, const char* suffix) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, suffix);
    return buf;
}

// Only the low 32 bits are shown, so a negative error code held in an int64 still prints as eight
// hex digits.
std::string Hex32(int64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(v));
    return buf;
}

std::string Base64(const std::string& bytes) {
    std::string out;
    Mime::Base64::EncodeLineAppend(bytes, out);
    return out;
}

std::string GuidText(const std::string& bytes) {
    if (bytes.size() != 16) return "";
    Pst::Guid g;
    std::copy(bytes.begin(), bytes.end(), g.begin());
    return Pst::GuidToString(g);
}

// JSON has no form for infinity or NaN, so such a value becomes null.
Json Number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// The value of one element of type `t` (never a multi-valued type).
Json ScalarJson(PropType t, int64_t i, double d, const std::string& str, const std::string& bytes) {
    switch (t) {
    case PropType::Int16:
    case PropType::Int32:
    case PropType::Int64: return i;
    // A currency value is a count of ten-thousandths: i = 12345 gives 1.2345.
    case PropType::Currency: return static_cast<double>(i) / 10000.0;  // a scaled integer
    case PropType::Boolean: return i != 0;
    case PropType::Float32:
    case PropType::Float64: return Number(d);
    case PropType::FloatingTime: return OleDateToIso(d);
    case PropType::Time: return FileTimeToIso(i);
    case PropType::ErrorCode: return Hex32(i);
    case PropType::String:
    case PropType::String8: return str;
    case PropType::Guid:
        // A GUID value that is not exactly 16 bytes falls back to base64 rather than being
        // dropped.
        if (std::string g = GuidText(bytes); !g.empty()) return g;
        return Base64(bytes);
    default: return Base64(bytes);
    }
}

bool IsTime(PropType t) { return t == PropType::Time || t == PropType::FloatingTime; }

std::string TimeText(PropType t, int64_t i, double d) {
    return t == PropType::Time ? FileTimeToIso(i) : OleDateToIso(d);
}

// Calls `each(i, d, str, bytes)` for every element of a multi-valued value.
template <class F>
void ForEachElement(const PropValue& v, F each) {
    static const std::string kEmpty;
    for (int64_t i : v.mvInt) each(i, 0.0, kEmpty, kEmpty);
    for (double d : v.mvDouble) each(0, d, kEmpty, kEmpty);
    for (const auto& s : v.mvStr) each(0, 0.0, s, kEmpty);
    // Bytes are visited only when there are no strings, so a value that carries both lists reports
    // the strings alone.
    if (v.mvStr.empty())
        for (const auto& b : v.mvBytes) each(0, 0.0, kEmpty, b);
}

}  // namespace

std::string FileTimeToIso(int64_t ft) {
    if (ft == 0) return "";
    int64_t secs = (ft - kFileTimeUnixEpoch) / kFileTimePerSecond;
    // Integer division truncates toward zero, so before the epoch an inexact result must be
    // stepped down to floor it: ft = epoch − 5 gives 0, then −1, which is 1969-12-31T23:59:59Z.
    if (ft < kFileTimeUnixEpoch && (ft - kFileTimeUnixEpoch) % kFileTimePerSecond != 0) --secs;
    return IsoFromUnixSeconds(secs, "Z");
}

std::string OleDateToIso(double oleDate) {
    // Non-finite dates and dates beyond ±3,000,000 days give empty text.
    if (!std::isfinite(oleDate) || std::fabs(oleDate) > 3.0e6) return "";
    // Adding 0.5 before floor rounds to the nearest second: 25569.5 is 43200 s past the epoch,
    // 1970-01-01T12:00:00.
    const double seconds = std::floor((oleDate - kOleDateUnixEpoch) * 86400.0 + 0.5);
    return IsoFromUnixSeconds(static_cast<int64_t>(seconds), "");
}

std::string ValueText(const PropValue& v, size_t maxBytes) {
    const PropType t = v.Type();
    // Everything but times reads as the reader shows it (text quoted with
    // control characters escaped, bytes in hex).
    if (v.notLoaded || !IsTime(Pst::ElementType(t))) return v.ToDisplayString(maxBytes);
    // A single time is converted here; a multi-valued one is listed as "[t1, t2]".
    if (!Pst::IsMultiValued(t)) return TimeText(t, v.i, v.d);
    std::string out = "[";
    ForEachElement(v, [&](int64_t i, double d, const std::string&, const std::string&) {
        // out is still just "[" until the first element is written, so only later elements get a
        // separator.
        if (out.size() > 1) out += ", ";
        out += TimeText(Pst::ElementType(t), i, d);
    });
    return out + "]";
}

Json ValueJson(const PropValue& v) {
    // A value too large to have been loaded has no content to show; PropertyJson adds its size
    // beside the null.
    if (v.notLoaded) return nullptr;
    const PropType t = v.Type();
    if (!Pst::IsMultiValued(t)) return ScalarJson(t, v.i, v.d, v.str, v.bytes);
    Json values = Json::array();
    ForEachElement(v, [&](int64_t i, double d, const std::string& s, const std::string& b) {
        values.push_back(ScalarJson(Pst::ElementType(t), i, d, s, b));
    });
    return values;
}

Json PropertyJson(const PropValue& v, const std::string& name) {
    // ordered_json keeps insertion order, so every object lists tag, type, name, value, then the
    // not-loaded fields.
    Json j = {{"tag", Hex32(v.tag)}, {"type", Pst::PropTypeName(v.Type())}};
    if (!name.empty()) j["name"] = name;
    j["value"] = ValueJson(v);
    if (v.notLoaded) {
        j["notLoaded"] = true;
        j["size"] = v.size;
    }
    return j;
}

}  // namespace Talvex::PstDump
