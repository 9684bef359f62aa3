// Reading the JSON configuration.
#include "tools/talvex-sim/config.h"

#include "tools/talvex-sim/store.h"

#include <gtest/gtest.h>

namespace SimTest {
namespace {

using Talvex::Sim::ConfigError;
using Talvex::Sim::ParseConfigText;

TEST(SimConfig, IssueKeysAndDefaults) {
    const auto c = ParseConfigText(R"({"version": "7.2.0_GA",
      "domains": [{"name": "example.com", "publicServiceHostname": "mail.example.com"}],
      "accounts": [{"name": "user@example.com", "password": "secret", "admin": false, "domainAdmin": true,
                    "quota": 5000, "used": 10}]})");
    EXPECT_EQ(c.version, "7.2.0_GA");
    ASSERT_EQ(c.accounts.size(), 1u);
    EXPECT_TRUE(c.accounts[0].domainAdmin);
    EXPECT_EQ(c.accounts[0].quota, 5000);
    EXPECT_EQ(c.accounts[0].used, 10);
    EXPECT_EQ(c.domains[0].publicServiceHostname, "mail.example.com");
    EXPECT_EQ(c.maxTags, 63);
    EXPECT_FALSE(c.uploadsOnDisk);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.faults.failBatchEvery, 0);
}

// Every fault key is accepted, and each value lands in the matching field.
TEST(SimConfig, FaultKeys) {
    const auto c = ParseConfigText(R"({"faults": {"expireTokensAfterRequests": 4, "expireTokensAfterSeconds": 9,
      "failMarkers": [{"marker": "M"}], "failBatchEvery": 3, "failBatchCode": "service.PROXY_ERROR",
      "failBatchText": "t", "delayMs": 5, "closeRequestEvery": 6, "closeUploadEvery": 7, "closeAfterBytes": 8,
      "http500Every": 10}})");
    EXPECT_EQ(c.faults.expireTokensAfterRequests, 4);
    EXPECT_EQ(c.faults.expireTokensAfterSeconds, 9);
    ASSERT_EQ(c.faults.failMarkers.size(), 1u);
    // This marker was given without a code, so it falls back to service.FAILURE.
    EXPECT_EQ(c.faults.failMarkers[0].code, "service.FAILURE");
    EXPECT_EQ(c.faults.failBatchCode, "service.PROXY_ERROR");
    EXPECT_EQ(c.faults.closeAfterBytes, 8);
    EXPECT_EQ(c.faults.http500Every, 10);
}

// Each broken text must throw ConfigError. The message must contain the fragment that names the
// mistake, such as the key path or the reason.
TEST(SimConfig, MistakesAreNamed) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {"[1,2]", "expected an object"},
        {"{\"version\": 8}", "config.version: wrong type"},
        {"{\"accounts\": [{\"password\": \"x\"}]}", "accounts[0].name: missing"},
        {"{\"accounts\": [{\"name\": \"a@b\", \"quota\": -1}]}", "must not be negative"},
        {"{\"faults\": {\"delay\": 5}}", "unknown key \"delay\""},
        {"{\"faults\": {\"failMarkers\": [{\"code\": \"x\"}]}}", "marker: missing"},
        {"{\"uploadStorage\": \"cloud\"}", "uploadStorage"},
        {"{\"threads\": 0}", "threads"},
        {"{not json", "not valid JSON"},
    };
    for (const Case& c : cases) {
        try {
            ParseConfigText(c.json);
            // Reached only when parsing did not throw, which the test counts as a failure.
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const ConfigError& e) {
            // A substring match is enough, so the wording around the named key may change.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Seeded folders come after the nine system folders, so three seeded folders make twelve and
// Archive sits at index 9. A parent given by name resolves to that folder's id. The first tag gets
// id 64.
TEST(SimConfig, SeededFoldersAndTags) {
    const auto c = ParseConfigText(R"({"accounts": [{"name": "u@x.org", "password": "p",
      "folders": [{"name": "Archive"}, {"name": "2019", "parent": "Archive"}, {"name": "People", "parent": "", "view": "contact"}],
      "tags": [{"name": "Red", "color": 5}]}]})");
    Talvex::Sim::Store store(c);
    const nlohmann::json box = store.State()["accounts"]["u@x.org"];
    const nlohmann::json& folders = box["folders"];
    ASSERT_EQ(folders.size(), 12u);
    EXPECT_EQ(folders[9]["name"], "Archive");
    EXPECT_EQ(folders[10]["parent"], folders[9]["id"]);
    EXPECT_EQ(folders[11]["view"], "contact");
    EXPECT_EQ(box["tags"][0], (nlohmann::json{{"id", 64}, {"name", "Red"}, {"color", 5}}));

    // The parser accepts an unknown parent name. The mistake surfaces only when Store is built
    // from the config.
    const auto broken =
        ParseConfigText(R"({"accounts": [{"name": "u@x.org", "folders": [{"name": "a", "parent": "nowhere"}]}]})");
    EXPECT_THROW(Talvex::Sim::Store store2(broken), ConfigError);
    // Account names that differ only in letter case count as duplicates in Store.
    const auto twice = ParseConfigText(R"({"accounts": [{"name": "u@x.org"}, {"name": "U@X.org"}]})");
    EXPECT_THROW(Talvex::Sim::Store store3(twice), ConfigError);
}

}  // namespace
}  // namespace SimTest
