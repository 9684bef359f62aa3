/*
 * Reads description JSON values one at a time and turns them into strings, counts, flags, choices,
 * times, dates and addresses. Each value is checked before use, and the first one that does not
 * fit throws DescribeError through Fail, carrying the JSON pointer path of that value. Callers
 * build the path as they descend, appending member names passed through Escape or array indices,
 * so the error points at exactly the bad value. Times go through one shared wall-clock scanner
 * that checks the calendar fields and counts minutes from 1601 with DayNumber.
 */
#include "tools/pstgen/describe_json.h"

#include <cstdio>

#include "tools/pstgen/time_zones.h"

namespace Talvex::PstGen::Desc {

void Fail(const std::string& path, const std::string& what) { throw DescribeError(path, what); }

// Every check in this file goes through here, so a failed condition always ends in the exception
// thrown by Fail.
void Require(bool ok, const std::string& path, const std::string& what) {
    if (!ok) Fail(path, what);
}

std::string Escape(const std::string& key) {
    std::string s;
    // Escapes as a JSON pointer token, one character at a time: '~' becomes "~0" and '/' becomes
    // "~1". A member named "a/b" is therefore reported as ".../a~1b".
    for (char c : key) s += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return s;
}

void OnlyMembers(const Json& j, const std::string& path, std::initializer_list<const char*> allowed) {
    Require(j.is_object(), path, "expected an object");
    for (const auto& [key, v] : j.items()) {
        bool known = false;
        // Compares the key against every allowed name. The first member not in the list fails with
        // its own escaped path, so unknown members are refused, never ignored.
        for (const char* a : allowed) known = known || key == a;
        if (!known) Fail(path + "/" + Escape(key), "unknown member");
    }
}

std::string String(const Json& j, const std::string& path) {
    Require(j.is_string(), path, "expected a string");
    return j.get<std::string>();
}

std::vector<std::string> Strings(const Json& j, const std::string& path) {
    Require(j.is_array(), path, "expected an array of strings");
    std::vector<std::string> out;
    // Each element is checked with its index in the path, so a bad third element is reported as
    // path + "/2".
    for (size_t i = 0; i < j.size(); ++i) out.push_back(String(j[i], path + "/" + std::to_string(i)));
    return out;
}

uint64_t Count(const Json& j, const std::string& path) {
    // Only an unsigned JSON integer passes, so -1 and 3.0 both fail here.
    Require(j.is_number_unsigned(), path, "expected a non-negative integer");
    return j.get<uint64_t>();
}

bool Flag(const Json& item, const char* key, const std::string& path, bool absent) {
    // A missing member yields the caller's default. A present member must be a JSON boolean, so 0
    // or "true" fail.
    if (!item.contains(key)) return absent;
    Require(item[key].is_boolean(), path + "/" + key, "expected true or false");
    return item[key].get<bool>();
}

std::string TextContent(const Json& j, const std::string& path) {
    if (j.is_string()) return j.get<std::string>();
    Require(j.is_object(), path, "expected a string or {\"repeat\": text, \"times\": N}");
    OnlyMembers(j, path, {"repeat", "times"});
    Require(j.contains("repeat") && j.contains("times"), path, "expected {\"repeat\": text, \"times\": N}");
    std::string unit = String(j["repeat"], path + "/repeat");
    uint64_t times = Count(j["times"], path + "/times");
    // Divides instead of multiplying, so a huge times cannot overflow the check. An empty unit may
    // repeat any number of times. Example: a 1024-byte unit allows at most 1073741824 / 1024 =
    // 1048576 repetitions.
    Require(unit.empty() || times <= kMaxGenerated / unit.size(), path + "/times", "more than 1 GiB of text");
    std::string out;
    out.reserve(unit.size() * times);
    for (uint64_t k = 0; k < times; ++k) out += unit;
    return out;
}

int64_t Pick(const Json& j, const std::string& path, const Choice* choices, size_t count) {
    std::string s = String(j, path), names;
    for (size_t i = 0; i < count; ++i) {
        if (s == choices[i].name) return choices[i].value;
        // The list of names grows only while choices fail to match; a match returns its value at
        // once.
        names += std::string(names.empty() ? "" : ", ") + choices[i].name;
    }
    // Lists every choice name, e.g. "expected one of a, b, c".
    Fail(path, "expected one of " + names);
}

namespace {

// Minutes since 1601 of "YYYY-MM-DDTHH:MM:SS" followed by `zone` ("Z" or "").
bool WallClock(const std::string& s, bool utc, int64_t& minutes, int& seconds) {
    int y, mo, d, h, mi, sec, used = 0;
    // %n stores how many characters the six fields used without counting toward the return value,
    // so 6 means every field was read. The widths cap each field, but fewer digits are accepted
    // too, so "2026-1-2T3:4:5" also scans.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6) return false;
    // Whatever follows the seconds must be exactly "Z" for UTC, or nothing for local time, so an
    // offset like "+01:00" is refused.
    if (s.substr(static_cast<size_t>(used)) != (utc ? "Z" : "")) return false;
    // Seconds up to 60 let a leap second through.
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || sec > 60) return false;
    // Example: 1601-01-02T01:30 is day 1, giving 1 * 1440 + 60 + 30 = 1530 minutes.
    minutes = DayNumber(y, mo, d) * 1440 + h * 60 + mi;
    seconds = sec;
    return true;
}

}  // namespace

int64_t ParseTime(const std::string& s, const std::string& path) {
    int64_t minutes = 0;
    int seconds = 0;
    Require(WallClock(s, true, minutes, seconds), path, "expected a time like 2026-01-02T03:04:05Z");
    // FILETIME counts 100 ns ticks, 10,000,000 per second. Example: 1601-01-01T00:01:05Z is 65 s,
    // or 650,000,000 ticks.
    return (minutes * 60 + seconds) * 10000000LL;
}

int64_t ParseLocalTime(const std::string& s, const std::string& path) {
    int64_t minutes = 0;
    int seconds = 0;
    // Local times keep minute precision only, so non-zero seconds are refused, as is a trailing Z.
    Require(WallClock(s, false, minutes, seconds) && seconds == 0, path,
            "expected a time like 2026-01-02T03:04:00 (local) or 2026-01-02T03:04:00Z");
    return minutes;
}

int64_t ParseDate(const Json& j, const std::string& path) {
    std::string s = String(j, path);
    int y, mo, d, used = 0;
    // The whole string must be consumed, and years are also capped at 4500.
    Require(std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && static_cast<size_t>(used) == s.size() &&
                y >= 1601 && y <= 4500 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo),
            path, "expected a date like 2026-01-02");
    return DayNumber(y, mo, d);
}

Address ParseAddress(const Json& j, const std::string& path, std::initializer_list<const char*> extra) {
    // A plain string becomes an Address built from that string twice and an empty string.
    if (j.is_string()) return {j.get<std::string>(), j.get<std::string>(), ""};
    Require(j.is_object(), path, "expected an address");
    for (const auto& [key, v] : j.items()) {
        bool known = key == "name" || key == "email" || key == "ex";
        for (const char* e : extra) known = known || key == e;
        if (!known) Fail(path + "/" + Escape(key), "unknown member");
    }
    Address a;
    if (j.contains("ex")) {
        a.dn = String(j["ex"], path + "/ex");
        // An ex DN must be non-empty and hold no NUL byte.
        Require(!a.dn.empty() && a.dn.find('\0') == std::string::npos, path + "/ex", "expected a legacy DN");
    } else {
        // Without ex, an email is mandatory; with ex it stays optional.
        Require(j.contains("email"), path, "an address needs an email or an ex DN");
    }
    if (j.contains("email")) a.email = String(j["email"], path + "/email");
    // The fallback name is read from EmailAddress() only after dn and email are set.
    a.name = j.contains("name") ? String(j["name"], path + "/name") : a.EmailAddress();
    return a;
}

}  // namespace Talvex::PstGen::Desc
