// Reading description values: each helper checks the JSON it is given and
// throws DescribeError naming the JSON pointer of the first bad value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/pstgen/addresses.h"
#include "tools/pstgen/describe.h"

namespace Talvex::PstGen::Desc {

using Json = nlohmann::json;

// Generated content is held in memory while the file is written; a
// description asking for more is refused rather than exhausting memory.
constexpr uint64_t kMaxGenerated = 1ull << 30;

[[noreturn]] void Fail(const std::string& path, const std::string& what);
void Require(bool ok, const std::string& path, const std::string& what);
std::string Escape(const std::string& key);  // a member name as a JSON pointer token
void OnlyMembers(const Json& j, const std::string& path, std::initializer_list<const char*> allowed);

std::string String(const Json& j, const std::string& path);
std::vector<std::string> Strings(const Json& j, const std::string& path);
uint64_t Count(const Json& j, const std::string& path);  // a non-negative integer
// item[key] as a boolean; `absent` when missing.
bool Flag(const Json& item, const char* key, const std::string& path, bool absent);
// A text, or {"repeat": text, "times": N}.
std::string TextContent(const Json& j, const std::string& path);

struct Choice {
    const char* name;
    int64_t value;
};
int64_t Pick(const Json& j, const std::string& path, const Choice* choices, size_t count);
template <size_t N>
int64_t Pick(const Json& j, const std::string& path, const Choice (&choices)[N]) {
    return Pick(j, path, choices, N);
}

// "2026-01-02T03:04:05Z" as FILETIME ticks.
int64_t ParseTime(const std::string& s, const std::string& path);
// "2026-01-02T03:04:05" (no zone) as minutes since 1601 on the wall clock.
int64_t ParseLocalTime(const std::string& s, const std::string& path);
// "2026-01-02" as a day number (days since 1601-01-01).
int64_t ParseDate(const Json& j, const std::string& path);

// "smtp@host", {name, email} or {name, ex: legacy DN, email: optional SMTP
// address}; `extra` lists further members the caller reads itself.
Address ParseAddress(const Json& j, const std::string& path, std::initializer_list<const char*> extra = {});

}  // namespace Talvex::PstGen::Desc
