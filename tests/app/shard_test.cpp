/*
 * Tests the --shard option, which splits a configuration's Import elements among several machines.
 * ParseShard reads K/N, auto or auto/N, taking environment variables through an EnvironmentLookup
 * that these tests build from a map; ShardText prints a parsed shard back. ShardKey yields a fixed
 * key for an account and its PST list, and ShardElements gives the 0-based element indexes a shard
 * takes from an initialised parser.
 */
#include "app/shard.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace Talvex::App {
namespace {

using Variables = std::map<std::string, std::string>;

// The map is captured by value, so the lookup outlives its argument; a missing name gives nullopt.
EnvironmentLookup From(const Variables& variables) {
    return [variables](const std::string& name) -> std::optional<std::string> {
        auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(ShardTest, GivenShardsAndWrongOnes) {
    Shard shard;
    std::string error;
    ASSERT_TRUE(ParseShard("3/5", From({}), shard, error)) << error;
    EXPECT_EQ(ShardText(shard), "3/5");
    ASSERT_TRUE(ParseShard("1/1", From({}), shard, error)) << error;
    EXPECT_EQ(ShardText(shard), "1/1");
    // Zero, K above N, a missing part, a sign, trailing text, a third part and auto/0 are each
    // refused.
    for (const char* wrong : {"0/3", "4/3", "3", "/3", "3/", "3/0", "-1/3", "1/3x", "+1/3", "a/b", "auto/0", "1/2/3"}) {
        EXPECT_FALSE(ParseShard(wrong, From({}), shard, error)) << wrong;
        // Each refusal gives the same message, quoting the input as typed.
        EXPECT_EQ(error, std::string("--shard wants K/N with 1 <= K <= N, auto or auto/N, not \"") + wrong + "\"");
    }
}

// Each runner numbers its jobs its own way; the shard is 1-based whatever the runner.
TEST(ShardTest, AutoReadsEachRunnersVariables) {
    // JOB_COMPLETION_INDEX counts from 0 and PARALLEL_JOBSLOT from 1. For the array variables the
    // shard is (ID - MIN) / STEP + 1, STEP defaulting to 1: (30 - 10) / 10 + 1 = 3, while ID 15
    // leaves a remainder and is refused.
    struct Case {
        const char* text;
        Variables variables;
        const char* shard;  // nullptr: refused with `error`
        const char* error;
    } cases[] = {
        {"auto/4", {{"JOB_COMPLETION_INDEX", "0"}}, "1/4", ""},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "3"}}, "4/4", ""},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "5"}},
         "3/5",
         ""},
        // --array=10-40:10: task 30 is the third of four.
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "30"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_STEP", "10"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         "3/4",
         ""},
        {"auto/3", {{"PARALLEL_JOBSLOT", "1"}}, "1/3", ""},
        {"auto/3", {{"PARALLEL_JOBSLOT", "3"}}, "3/3", ""},
        {"auto", {}, nullptr, "--shard auto: no job runner says which shard this is"},
        {"auto",
         {{"JOB_COMPLETION_INDEX", "1"}},
         nullptr,
         "--shard auto: a Kubernetes Indexed Job says which shard this is (JOB_COMPLETION_INDEX) but not how many"},
        {"auto", {{"PARALLEL_JOBSLOT", "1"}}, nullptr, "--shard auto: GNU parallel says which shard this is"},
        {"auto/2",
         {{"PARALLEL_JOBSLOT", "3"}},
         nullptr,
         "--shard auto: PARALLEL_JOBSLOT makes this shard 3, beyond the 2 there are"},
        {"auto/2", {{"PARALLEL_JOBSLOT", "0"}}, nullptr, "--shard auto: PARALLEL_JOBSLOT is not a number: \"0\""},
        {"auto/2",
         {{"JOB_COMPLETION_INDEX", "x"}},
         nullptr,
         "--shard auto: JOB_COMPLETION_INDEX is not a number: \"x\""},
        {"auto/4",
         {{"JOB_COMPLETION_INDEX", "1"}, {"PARALLEL_JOBSLOT", "2"}},
         nullptr,
         "--shard auto: both JOB_COMPLETION_INDEX and PARALLEL_JOBSLOT are set"},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "15"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_STEP", "10"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         nullptr,
         "--shard auto: SLURM_ARRAY_TASK_ID 15 is not a task of the array"},
    };
    for (const Case& c : cases) {
        // The trace shows the text and the alphabetically first variable name.
        SCOPED_TRACE(c.text + (c.variables.empty() ? std::string() : " " + c.variables.begin()->first));
        Shard shard;
        std::string error;
        const bool parsed = ParseShard(c.text, From(c.variables), shard, error);
        if (c.shard) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(ShardText(shard), c.shard);
        } else {
            EXPECT_FALSE(parsed);
            // Only a prefix is compared, so a message may carry more text after it.
            EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
        }
    }
}

// Machines running different builds must still agree on who takes what: a
// changed key would make two of them import the same mailbox.
TEST(ShardTest, KeyIsFixedAndIgnoresTheAccountsLetterCase) {
    // The account's letter case does not change the key.
    EXPECT_EQ(ShardKey("user@example.com", {"a.pst", "b.pst"}), ShardKey("User@Example.COM", {"a.pst", "b.pst"}));
    // The list's boundaries count: two names differ from their concatenation.
    EXPECT_NE(ShardKey("user@example.com", {"a.pst", "b.pst"}), ShardKey("user@example.com", {"a.pstb.pst"}));
    // Unlike the account, a PST name's letter case changes the key.
    EXPECT_NE(ShardKey("user@example.com", {"a.pst"}), ShardKey("user@example.com", {"A.pst"}));
    // One input is pinned to a literal, so any change to how the key is computed fails here.
    EXPECT_EQ(ShardKey("user@example.com", {"/data/user.pst"}), 0x7da418e487bcf49dull);
}

// N machines given the same 23-element configuration: every element is taken
// by exactly one of them, whatever N, and by the same one whatever the order
// of the elements in the file.
TEST(ShardTest, ShardsOfAConfigurationTakeEveryElementOnce) {
    TestSupport::TempDir dir;
    // Writes 23 sets of Account, Data and Import; the reversed file writes them from last to
    // first, so element i in one is element 22 - i in the other.
    auto configuration = [](bool reversed) {
        std::string xml =
            "<QVRImport>\n<Server name='s'><serverName>mail.example.com</serverName></Server>\n"
            "<Options name='o'/>\n";
        for (int k = 0; k < 23; ++k) {
            const int i = reversed ? 22 - k : k;
            const std::string n = std::to_string(i);
            xml += "<Account name='a" + n + "'><userName>user" + n + "@example.com</userName></Account>\n";
            xml += "<Data name='d" + n + "'><PST>/pst/" + n + ".pst</PST></Data>\n";
            xml += "<Import TargetAccount='a" + n + "' Server='s' Data='d" + n + "' Options='o'/>\n";
        }
        return xml + "</QVRImport>\n";
    };
    ConfigXMLParser parser(dir.Write("import.xml", configuration(false)), dir.Path());
    ConfigXMLParser reversed(dir.Write("reversed.xml", configuration(true)), dir.Path());
    std::string error;
    ASSERT_TRUE(parser.Init(error)) << error;
    ASSERT_TRUE(reversed.Init(error)) << error;
    ASSERT_EQ(parser.ImportCount(), 23u);
    // Every split from one machine to five is checked.
    for (unsigned count = 1; count <= 5; ++count) {
        SCOPED_TRACE("N = " + std::to_string(count));
        std::map<size_t, int> taken;
        for (unsigned index = 1; index <= count; ++index) {
            const Shard shard{index, count};
            const std::vector<size_t> mine = ShardElements(parser, shard);
            for (size_t element : mine) ++taken[element];
            std::vector<size_t> theirs;  // the same elements, found in the reversed file
            // Each index is mapped back through 22 - i and inserted at the front, undoing the
            // reversal, so the lists match only if both files give this shard the same elements.
            for (size_t element : ShardElements(reversed, shard)) theirs.insert(theirs.begin(), 22 - element);
            EXPECT_EQ(mine, theirs) << "shard " << ShardText(shard);
        }
        // All 23 elements are taken, and the loop below checks each one exactly once.
        ASSERT_EQ(taken.size(), 23u);
        for (const auto& [element, times] : taken) EXPECT_EQ(times, 1) << "element " << element + 1;
    }
}

}  // namespace
}  // namespace Talvex::App
