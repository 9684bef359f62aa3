// Splitting one configuration over several machines or processes: each takes
// the Import elements whose key falls in its shard, so the same file given to
// N runners is imported once, with no element left out and none twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config_xml.h"

namespace Talvex::App {

struct Shard {
    unsigned index = 1;  // 1 .. count
    unsigned count = 1;
};

// A variable of the process environment, nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> ProcessEnvironment(const std::string& name);

// --shard's value: "K/N" with 1 <= K <= N, "auto" (index and count from the
// job runner's variables) or "auto/N" (index from the runner, N given for the
// runners that do not say how many jobs there are). False with `error` set
// when the value is wrong or no runner's variables say which shard this is.
bool ParseShard(const std::string& text, const EnvironmentLookup& environment, Shard& shard, std::string& error);

// The same on every machine and in every run, whatever the order of the
// Import elements: the element's TargetAccount (letter case ignored) and its
// PST paths, as the configuration writes them.
uint64_t ShardKey(const std::string& targetAccount, const std::vector<std::string>& psts);

inline bool InShard(const Shard& shard, uint64_t key) { return key % shard.count == shard.index - 1; }

// The indexes of the Import elements in `shard`, in document order. An
// element that cannot be read falls to the first shard, which reports it.
std::vector<size_t> ShardElements(ConfigXMLParser& parser, const Shard& shard);

// "2/5".
std::string ShardText(const Shard& shard);

}  // namespace Talvex::App
