// The example configurations in examples/ are what a new administrator copies
// first: each one must load, validate and fill the import record the way its
// comments promise.
#include <gtest/gtest.h>

#include <functional>

#include "app/config_xml.h"
#include "core/catalog.h"

namespace Talvex::App {
namespace {

// Each case names one file under examples/, the exact number of Import elements it must hold, and
// the checks run on the record left by the last of them.
struct ExampleCase {
    const char* file;
    size_t imports;
    // Checks on the record filled from the last Import element.
    std::function<void(const ImportParams&, const std::vector<std::string>& psts)> check;
};

TEST(ExamplesTest, EveryExampleLoadsAndFillsTheRecordAsDescribed) {
    MessageCatalog::LoadLanguage(0);
    const ExampleCase cases[] = {
        {"single-user.xml", 1,
         [](const ImportParams& p, const std::vector<std::string>& psts) {
             EXPECT_EQ(p.serverHost, "mail.example.com");
             EXPECT_EQ(p.serverPort, 443);
             EXPECT_TRUE(p.useSsl);
             EXPECT_FALSE(p.adminMode);
             EXPECT_EQ(p.password, "typed");  // none in the file: prompted
             EXPECT_EQ(psts, std::vector<std::string>{"/home/alice/outlook.pst"});
         }},
        {"multi-account.xml", 2,
         [](const ImportParams& p, const std::vector<std::string>& psts) {
             EXPECT_EQ(p.targetAccount, "bob@example.com");
             EXPECT_EQ(p.password, "bob-password");
             EXPECT_EQ(p.serverPort, 80);
             EXPECT_FALSE(p.useSsl);
             EXPECT_TRUE(p.importMails);
             EXPECT_FALSE(p.importContacts);
             EXPECT_FALSE(p.importCalendar);
             EXPECT_FALSE(p.importJunk);
             EXPECT_TRUE(p.hasStartDate);
             EXPECT_EQ(psts.size(), 1u);
         }},
        {"admin-import.xml", 2,
         [](const ImportParams& p, const std::vector<std::string>& psts) {
             EXPECT_TRUE(p.adminMode);
             EXPECT_EQ(p.authAccount, "admin@example.com");
             EXPECT_EQ(p.targetAccount, "dave@example.com");
             EXPECT_EQ(p.password, "admin-password");
             EXPECT_EQ(p.adminPort, 7071);
             EXPECT_TRUE(p.adminSsl);
             EXPECT_TRUE(p.messageLogging);
             EXPECT_EQ(psts, std::vector<std::string>{"/srv/pst/dave.pst"});
         }},
        {"directory-server.xml", 1,
         [](const ImportParams& p, const std::vector<std::string>&) {
             EXPECT_EQ(p.adServer, "ldaps://dc1.corp.example.com/DC=corp,DC=example,DC=com");
             EXPECT_EQ(p.adUser, "CN=pst-import,OU=Service Accounts,DC=corp,DC=example,DC=com");
             EXPECT_EQ(p.adPassword, "directory-password");
             EXPECT_TRUE(p.convertOrganizer);
             EXPECT_EQ(p.organizerAddresses.count("erin@example.com"), 1u);
         }},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.file);
        // TALVEX_SOURCE_DIR is a build-time macro for the source tree, so the test reads the
        // example files from the tree itself.
        ConfigXMLParser parser(std::string(TALVEX_SOURCE_DIR) + "/examples/" + c.file, "/nonexistent");
        // Loaded is checked before Init so that an unreadable file fails here rather than as an
        // Init error.
        ASSERT_TRUE(parser.Loaded());
        std::string error;
        ASSERT_TRUE(parser.Init(error)) << error;
        // ASSERT stops this case before any element is loaded when a file gains or loses an
        // Import.
        ASSERT_EQ(parser.ImportCount(), c.imports);
        ImportParams params;
        for (size_t i = 0; i < parser.ImportCount(); ++i) {
            // Reset before each element so that values from an earlier Import cannot carry into
            // the next; only the last element's record reaches the check.
            params.Reset();
            ASSERT_TRUE(parser.LoadImportNode(i, error)) << error;
            // The lambda is the password prompt CheckFields calls; it answers "typed", so a
            // password equal to that text shows that the file gave none.
            ASSERT_TRUE(parser.CheckFields(params, [] { return std::string("typed"); })) << "Import " << i;
        }
        // The PST list is read once, after the loop; for multi-account.xml, with two imports, the
        // check still expects exactly one path.
        c.check(params, parser.GetPstList());
    }
}

}  // namespace
}  // namespace Talvex::App
