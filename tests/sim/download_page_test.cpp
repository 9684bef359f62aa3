// The download page the newer-version check scans for anchors.
#include "tests/sim/sim_fixture.h"

#include <regex>

namespace SimTest {
namespace {

class DownloadPageTest : public SimFixture {};

// Collects href and text pairs from uppercase anchor tags only. The lazy match keeps two anchors
// on one line apart.
std::vector<std::pair<std::string, std::string>> Anchors(const std::string& page) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::regex anchor("<A HREF=\"([^\"]*)\">(.*?)</A>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), anchor); it != std::sregex_iterator(); ++it)
        out.emplace_back((*it)[1], (*it)[2]);
    return out;
}

// With no downloads configured, the page carries exactly one anchor. Its text contains RIDORI and
// its href contains the server's version string.
TEST_F(DownloadPageTest, DefaultPageOffersTheWizardOfTheServerVersion) {
    Start();
    auto res = Client().Get("/talvex/downloads/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto anchors = Anchors(res->body);
    ASSERT_EQ(anchors.size(), 1u) << res->body;
    EXPECT_NE(anchors[0].second.find("RIDORI"), std::string::npos);
    EXPECT_NE(anchors[0].first.find("8.0.5_GA_5839"), std::string::npos);
}

// Configured links appear in the order given. Text is HTML-escaped, so "&" comes out as "&amp;"
// while hrefs stay unchanged.
TEST_F(DownloadPageTest, ConfiguredLinksInOrder) {
    Start(ConfigWith(
        R"("downloads": [{"href": "/d/old.exe", "text": "RIDORI 7"}, {"href": "/d/other.zip", "text": "Other & more"},
                                    {"href": "/d/new.exe", "text": "RIDORI 8"}])"));
    const auto anchors = Anchors(Client().Get("/talvex/downloads/index.html")->body);
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_EQ(anchors[0], (std::pair<std::string, std::string>{"/d/old.exe", "RIDORI 7"}));
    EXPECT_EQ(anchors[1].second, "Other &amp; more");
    EXPECT_EQ(anchors[2].first, "/d/new.exe");
}

}  // namespace
}  // namespace SimTest
