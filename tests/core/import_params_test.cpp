/*
 * Tests the shared import record that GetImportParams returns: its defaults, what Reset keeps and
 * clears, the AdminConnection rule, and the reported-message list. A small progress sink forwards
 * report texts into that record's reportedMessages under the account given to Start. That lets
 * reports made through the IImportProgress interface be read back with Snapshot and Count. Because
 * every test uses the same record, the fixture clears it before and after each one.
 */
#include "core/import_params.h"

#include <gtest/gtest.h>

#include <thread>

namespace Talvex {
namespace {

// Keeps only the account from Start and ignores every other progress call, so the tests see
// nothing but the message list.
class CollectingProgress : public IImportProgress {
public:
    void Start(const std::string& account) override { account_ = account; }
    void ReportErrorText(const std::string& text) override {
        GetImportParams().reportedMessages.Add(ReportKind::Error, account_, text);
    }
    void ReportWarningText(const std::string& text) override {
        GetImportParams().reportedMessages.Add(ReportKind::Warning, account_, text);
    }
    void SetTotal(int32_t) override {}
    void ItemDone() override {}
    void SetDone(int32_t) override {}
    void Poll() override {}
    void Finish() override {}
    void SetStatusText(const std::string&) override {}

private:
    std::string account_;
};

class ImportParamsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearImportParams(); }
    void TearDown() override { ClearImportParams(); }
};

TEST_F(ImportParamsTest, ResetRestoresSwitchesButKeepsNamesPasswordsAndPaths) {
    ImportParams& p = GetImportParams();
    CollectingProgress progress;
    p.serverHost = "mail.example.com";
    p.authAccount = "admin@example.com";
    p.targetAccount = "user@example.com";
    p.password = "secret";
    p.pstPath = "/data/a.pst";
    p.logDirectory = "/tmp/logs";
    p.errorThreshold = 0;
    p.serverPort = 443;
    p.useSsl = true;
    p.acceptInvalidCert = p.adminAcceptInvalidCert = true;
    p.importMails = p.importTasks = p.importContacts = p.importCalendar = false;
    p.importDeletedItems = p.importJunk = p.importSentItems = p.ignorePreviouslyImported = false;
    p.importPrivateAppts = p.importHeaderOnly = p.convertOrganizer = false;
    p.messageLogging = p.adminMode = p.adminSsl = p.hasStartDate = true;
    p.adminPort = 443;
    p.startDate = 130000000000000000ull;
    p.organizerAddresses.emplace("user@example.com", "old@example.com");
    p.progress = &progress;
    p.rootFolderId = 257;

    p.Reset();

    // The loop compares each switch with a default-constructed record through member pointers, so
    // the test follows whatever defaults the type declares instead of repeating them.
    const ImportParams d;
    EXPECT_EQ(p.serverPort, 80);
    EXPECT_EQ(p.adminPort, 7071);
    EXPECT_EQ(p.rootFolderId, 1);
    EXPECT_EQ(p.startDate, 0u);
    for (auto field :
         {&ImportParams::useSsl, &ImportParams::acceptInvalidCert, &ImportParams::importMails,
          &ImportParams::importTasks, &ImportParams::importContacts, &ImportParams::importCalendar,
          &ImportParams::messageLogging, &ImportParams::adminMode, &ImportParams::adminSsl,
          &ImportParams::adminAcceptInvalidCert, &ImportParams::importDeletedItems, &ImportParams::importJunk,
          &ImportParams::importSentItems, &ImportParams::ignorePreviouslyImported, &ImportParams::hasStartDate,
          &ImportParams::convertOrganizer, &ImportParams::importPrivateAppts, &ImportParams::importHeaderOnly}) {
        EXPECT_EQ(p.*field, d.*field);
    }
    EXPECT_TRUE(p.organizerAddresses.empty());
    // Reset clears the sink pointer, so the shared record no longer holds the address of this
    // stack object once the test returns.
    EXPECT_EQ(p.progress, nullptr);

    // Names, the password, paths and errorThreshold stay exactly as set, even though an
    // errorThreshold of 0 differs from the default of 3.
    EXPECT_EQ(p.serverHost, "mail.example.com");
    EXPECT_EQ(p.authAccount, "admin@example.com");
    EXPECT_EQ(p.targetAccount, "user@example.com");
    EXPECT_EQ(p.password, "secret");
    EXPECT_EQ(p.pstPath, "/data/a.pst");
    EXPECT_EQ(p.logDirectory, "/tmp/logs");
    EXPECT_EQ(p.errorThreshold, 0) << "start-up values survive a reset";
}

TEST_F(ImportParamsTest, DefaultsOfAFreshRecord) {
    const ImportParams& p = GetImportParams();
    EXPECT_EQ(p.serverPort, 80);
    EXPECT_EQ(p.adminPort, 7071);
    EXPECT_EQ(p.errorThreshold, 3);
    EXPECT_EQ(p.useRtf, 1);
    EXPECT_EQ(p.maxMessageSize, 10485760u);
    EXPECT_EQ(p.headerItemTag, 1u);
    EXPECT_EQ(p.rootFolderId, 1);
    EXPECT_TRUE(p.importMails && p.importTasks && p.importContacts && p.importCalendar);
    EXPECT_TRUE(p.importDeletedItems && p.importJunk && p.importSentItems && p.ignorePreviouslyImported);
    EXPECT_TRUE(p.convertOrganizer && p.importPrivateAppts && p.importHeaderOnly);
    EXPECT_FALSE(p.useSsl || p.acceptInvalidCert || p.adminMode || p.adminSsl || p.messageLogging);
    EXPECT_FALSE(p.adLookupOff || p.consoleMode || p.hasStartDate);
    EXPECT_EQ(p.outlookVersion, 0);
    EXPECT_EQ(p.quotaLeft, 0);
}

TEST_F(ImportParamsTest, AdminConnectionNeedsAdminModeAndACapabilityFlag) {
    ImportParams& p = GetImportParams();
    p.adminMode = true;
    // adminMode alone is not enough, because domainAdminCapable must also be nonzero; clearing
    // adminMode turns the connection off again whatever that flag holds.
    EXPECT_FALSE(p.AdminConnection());
    p.domainAdminCapable = 1;
    EXPECT_TRUE(p.AdminConnection());
    p.adminMode = false;
    EXPECT_FALSE(p.AdminConnection());
}

TEST_F(ImportParamsTest, ReportsKeepOrderAccountAndFormattedTextEvenWithABadFormat) {
    CollectingProgress progress;
    // Calls go through the interface reference, so ReportError and ReportWarning format their
    // arguments and hand the result to the overridden ReportErrorText and ReportWarningText.
    IImportProgress& sink = progress;
    sink.Start("user@example.com");
    sink.ReportError("Failed to add %s (%d)", "Inbox", 7);
    sink.ReportWarning("Skipped %d items of %s", "not a number");
    auto entries = GetImportParams().reportedMessages.Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].isWarning());
    EXPECT_EQ(entries[0].account, "user@example.com");
    EXPECT_EQ(entries[0].text, "Failed to add Inbox (7)");
    EXPECT_TRUE(entries[1].isWarning());
    // The expected text is built with Format itself, so it carries whatever placeholders Format
    // gives for a string passed to %d and for the missing %s argument.
    EXPECT_EQ(entries[1].text, Format("Skipped %d items of %s", "not a number"));
    EXPECT_EQ(GetImportParams().reportedMessages.Count(ReportKind::Error), 1u);
    EXPECT_EQ(GetImportParams().reportedMessages.Count(ReportKind::Warning), 1u);
}

TEST_F(ImportParamsTest, ReportedMessagesTakeConcurrentAppends) {
    ReportedMessageList& list = GetImportParams().reportedMessages;
    auto add = [&list](ReportKind kind) {
        for (int i = 0; i < 2000; ++i) list.Add(kind, "a", "t");
    };
    // Two threads each append 2000 entries of a different kind, so a lost append would show in
    // Size or in one kind's count.
    std::thread a(add, ReportKind::Error), b(add, ReportKind::Warning);
    a.join();
    b.join();
    EXPECT_EQ(list.Size(), 4000u);
    EXPECT_EQ(list.Count(ReportKind::Error), 2000u);
    EXPECT_EQ(list.Count(ReportKind::Warning), 2000u);
    // The reference taken before clearing reads zero afterwards, so clearing empties the list and
    // its per-kind counts in place.
    ClearImportParams();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(list.Count(ReportKind::Warning), 0u);
}

}  // namespace
}  // namespace Talvex
