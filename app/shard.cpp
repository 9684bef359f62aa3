/*
 * Resolves --shard into a Shard and picks the Import elements that fall in it. ParseShard takes
 * K/N as given or, for auto, asks AutoShard, which probes a Kubernetes Indexed Job, a Slurm job
 * array and GNU parallel through the environment lookup and insists that exactly one of them
 * answers. ShardKey hashes an element's target account and PST paths, and ShardElements keeps the
 * elements whose key InShard places in the shard, so the split follows the elements' contents
 * rather than their positions.
 */
#include "app/shard.h"

#include <cstdlib>

namespace Talvex::App {
namespace {

// Upper limit of N in --shard K/N and auto/N.
constexpr unsigned kMaxShards = 1000000;

// A plain decimal number: no sign, no spaces, nothing after it.
std::optional<unsigned> Number(const std::string& text) {
    // Nine digits at most, so the value always fits in unsigned; leading zeros are accepted ("007"
    // is 7).
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

std::string NotANumber(const char* name, const std::string& value) {
    return std::string("--shard auto: ") + name + " is not a number: \"" + value + "\"";
}

// Which shard a job runner says this process is, counted from 0.
struct RunnerShard {
    std::string variable;  // the variable that gave the index
    std::string runner;
    unsigned index = 0;
    std::optional<unsigned> count;  // when the runner says how many jobs there are
};

// Slurm numbers array tasks from MIN in steps of STEP ("--array=10-40:10"),
// so the task's place in the array is what counts, not its id.
std::optional<RunnerShard> SlurmShard(const EnvironmentLookup& environment, std::string& error) {
    const std::optional<std::string> id = environment("SLURM_ARRAY_TASK_ID");
    if (!id) return std::nullopt;
    // An unset variable gives the fallback; a set one that is not a number records the error and
    // gives nullopt.
    const auto number = [&](const char* name, std::optional<unsigned> fallback) -> std::optional<unsigned> {
        const std::optional<std::string> text = environment(name);
        if (!text) return fallback;
        std::optional<unsigned> value = Number(*text);
        if (!value) error = NotANumber(name, *text);
        return value;
    };
    const std::optional<unsigned> task = number("SLURM_ARRAY_TASK_ID", std::nullopt);
    const std::optional<unsigned> min = number("SLURM_ARRAY_TASK_MIN", 0u);
    const std::optional<unsigned> step = number("SLURM_ARRAY_TASK_STEP", 1u);
    const std::optional<unsigned> count = number("SLURM_ARRAY_TASK_COUNT", std::nullopt);
    if (!error.empty()) return std::nullopt;
    // Example: with --array=10-40:10, task 30 is (30 - 10) / 10 = 2, the third shard; task 25 is
    // rejected because 15 is not a multiple of 10.
    if (!task || !min || !step || *step == 0 || *task < *min || (*task - *min) % *step != 0) {
        error = "--shard auto: SLURM_ARRAY_TASK_ID " + *id + " is not a task of the array its other variables describe";
        return std::nullopt;
    }
    return RunnerShard{"SLURM_ARRAY_TASK_ID", "a Slurm job array", (*task - *min) / *step, count};
}

// An index a runner gives as a single variable, counted from `base`.
std::optional<RunnerShard> IndexShard(const EnvironmentLookup& environment, const char* variable, const char* runner,
                                      unsigned base, std::string& error) {
    const std::optional<std::string> text = environment(variable);
    if (!text) return std::nullopt;
    const std::optional<unsigned> value = Number(*text);
    // A value below base, such as a PARALLEL_JOBSLOT of 0, is reported as not a number.
    if (!value || *value < base) {
        error = NotANumber(variable, *text);
        return std::nullopt;
    }
    // PARALLEL_JOBSLOT counts from 1, so slot 1 becomes index 0.
    return RunnerShard{variable, runner, *value - base, std::nullopt};
}

bool AutoShard(const std::optional<unsigned>& givenCount, const EnvironmentLookup& environment, Shard& shard,
               std::string& error) {
    std::vector<RunnerShard> found;
    // All three probes run before any check, so a malformed variable of any runner fails the call
    // even when another runner answers well.
    for (auto& candidate :
         {IndexShard(environment, "JOB_COMPLETION_INDEX", "a Kubernetes Indexed Job", 0, error),
          SlurmShard(environment, error), IndexShard(environment, "PARALLEL_JOBSLOT", "GNU parallel", 1, error)})
        if (candidate) found.push_back(*candidate);
    if (!error.empty()) return false;
    if (found.empty()) {
        error =
            "--shard auto: no job runner says which shard this is (JOB_COMPLETION_INDEX of a Kubernetes Indexed Job, "
            "SLURM_ARRAY_TASK_ID of a Slurm job array, PARALLEL_JOBSLOT of GNU parallel); give it as --shard K/N";
        return false;
    }
    if (found.size() > 1) {
        error = "--shard auto: both " + found[0].variable + " and " + found[1].variable +
                " are set, so which runner's shard this is would be a guess; give it as --shard K/N";
        return false;
    }
    const RunnerShard& runner = found.front();
    // A count given as auto/N takes precedence over the runner's own.
    const std::optional<unsigned> count = givenCount ? givenCount : runner.count;
    if (!count) {
        error = "--shard auto: " + runner.runner + " says which shard this is (" + runner.variable +
                ") but not how many there are; give their number as --shard auto/N";
        return false;
    }
    if (runner.index >= *count) {
        error = "--shard auto: " + runner.variable + " makes this shard " + std::to_string(runner.index + 1) +
                ", beyond the " + std::to_string(*count) + " there are";
        return false;
    }
    // The runner's index counts from 0 and Shard's from 1: Slurm index 2 of 4 becomes 3/4.
    shard = Shard{runner.index + 1, *count};
    return true;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool ParseShard(const std::string& text, const EnvironmentLookup& environment, Shard& shard, std::string& error) {
    error.clear();
    const size_t slash = text.find('/');
    const std::string first = text.substr(0, slash);
    // Without a slash, first is the whole text and there is no count.
    const std::optional<unsigned> count = slash == std::string::npos ? std::nullopt : Number(text.substr(slash + 1));
    const bool countOk = count && *count >= 1 && *count <= kMaxShards;
    // auto/0 or auto/x fails this test and falls through to the K/N check, which rejects it with
    // the general message.
    if (first == "auto" && (slash == std::string::npos || countOk)) return AutoShard(count, environment, shard, error);
    const std::optional<unsigned> index = Number(first);
    // "3/5" gives index 3 of 5; "0/5", "6/5" and "3" are rejected.
    if (!index || !countOk || *index < 1 || *index > *count) {
        error = "--shard wants K/N with 1 <= K <= N, auto or auto/N, not \"" + text + "\"";
        return false;
    }
    shard = Shard{*index, *count};
    return true;
}

uint64_t ShardKey(const std::string& targetAccount, const std::vector<std::string>& psts) {
    // FNV-1a: byte by byte, so the key does not depend on the machine.
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    // Only ASCII letters are folded, so spellings of one account that differ only in ASCII case
    // get one key.
    for (char c : targetAccount) add(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const std::string& pst : psts) {
        // A zero byte before each path keeps ["ab"] and ["a", "b"] apart.
        add(0);
        for (char c : pst) add(static_cast<unsigned char>(c));
    }
    // FNV's low bits are poorly mixed and the shard is taken from them.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

std::vector<size_t> ShardElements(ConfigXMLParser& parser, const Shard& shard) {
    std::vector<size_t> elements;
    for (size_t index = 0; index < parser.ImportCount(); ++index) {
        std::string error;
        const uint64_t key =
            parser.LoadImportNode(index, error) ? ShardKey(parser.TargetAccountName(), parser.GetPstList()) : 0;
        if (InShard(shard, key)) elements.push_back(index);
    }
    return elements;
}

std::string ShardText(const Shard& shard) { return std::to_string(shard.index) + "/" + std::to_string(shard.count); }

}  // namespace Talvex::App
