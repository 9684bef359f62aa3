/*
 * Runs ImportWorker on the shared record that GetImportParams returns and checks what it reports
 * and logs when the run cannot get anywhere. SetUp points XDG_CONFIG_HOME at a temporary
 * directory, fills the record with a loopback host, a free port, an account and a sample PST,
 * opens a log file in that directory and attaches a CmdLineStatus as progress. Each test sets
 * profileName, calls ImportWorker, then reads reportedMessages and the log. TearDown undoes this
 * in reverse order.
 */
#include "app/import_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/cmdline_status.h"
#include "core/catalog.h"
#include "core/log.h"
#include "platform/mapi/profiles.h"
#include "store/store.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace Talvex::App {
namespace {

namespace fs = std::filesystem;

class ImportWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageCatalog::LoadLanguage(0);
        setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
        ClearImportParams();
        ImportParams& params = GetImportParams();
        params.logDirectory = dir_.Path();
        params.serverHost = "127.0.0.1";
        // A free loopback port; the first test expects every connection to it to fail with an RPC
        // error.
        params.serverPort = TestSupport::FreeTcpPort();
        params.targetAccount = params.authAccount = "user@example.com";
        params.password = "pw";
        params.pstPath = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";
        params.pstBaseName = "outlook-sample";
        log_ = dir_.Path() + "/worker.log";
        ASSERT_TRUE(OpenLogFile(log_));
        sink_ = std::tmpfile();
        status_ = std::make_unique<CmdLineStatus>(params, sink_, false, 40);
        // progress is a raw pointer to the fixture-owned status object, which is why TearDown
        // clears it before status_.reset().
        params.progress = status_.get();
    }
    void TearDown() override {
        CloseLogFile();
        GetImportParams().progress = nullptr;
        status_.reset();
        std::fclose(sink_);
        ClearImportParams();
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string Log() const { return TestSupport::ReadFile(log_); }
    // Resumes the search one past each match, so overlapping matches count: "aa" in "aaa" gives 2.
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    TestSupport::TempDir dir_;
    std::string log_;
    std::FILE* sink_ = nullptr;
    std::unique_ptr<CmdLineStatus> status_;
};

TEST_F(ImportWorkerTest, UnreachableServerGetsFourAttemptsThenGivesUp) {
    ImportParams& params = GetImportParams();
    // The profile is made on the very PST that pstPath names, so the store matches and the worker
    // goes on to its connection attempts.
    ASSERT_TRUE(MAPI::CreatePstProfile(params.pstPath, true, 14, params.tempProfileName));
    params.profileName = params.tempProfileName;
    // Starts false so that the check below can see the worker turn it on.
    params.ignorePreviouslyImported = false;
    // ImportWorker returns 0 even though every attempt failed; the failures show only in
    // reportedMessages and the log.
    EXPECT_EQ(ImportWorker(params), 0);

    auto reported = params.reportedMessages.Snapshot();
    ASSERT_EQ(reported.size(), 4u);
    for (const ReportedMessage& m : reported) {
        EXPECT_FALSE(m.isWarning());
        EXPECT_EQ(m.text.rfind("RPC Error: ", 0), 0u) << m.text;
    }
    EXPECT_TRUE(params.ignorePreviouslyImported);  // forced on for the retries
    std::string log = Log();
    // Four attempts, yet the work is logged as arriving only once.
    EXPECT_EQ(Count(log, "Work arrived..."), 1u);
    EXPECT_GE(Count(log, "RPC Error: "), 4u);  // one log line per attempt
    size_t gaveUp = log.find("Too many items failed, exiting");
    size_t exiting = log.find("Worker thread exiting");
    ASSERT_NE(gaveUp, std::string::npos);
    ASSERT_NE(exiting, std::string::npos);
    // The give-up line must come before the thread's exit line, and the error summary is searched
    // for only after the exit line.
    EXPECT_LT(gaveUp, exiting);
    EXPECT_NE(log.find("PST Import had Errors or Warnings", exiting), std::string::npos);
    // The temporary profile is gone.
    for (const auto& entry : fs::directory_iterator(Platform::Mapi::ProfileDirectory()))
        EXPECT_EQ(entry.path().filename().string().find("T4lv3xPST23Migration"), std::string::npos);
}

// Another PST than the one asked for behind the profile (another import's,
// say): nothing of it may reach this mailbox.
TEST_F(ImportWorkerTest, AStoreThatIsNotThePstAskedForEndsWithoutAttempts) {
    ImportParams& params = GetImportParams();
    const std::string other = TALVEX_TESTDATA_DIR "/pst/empty.pst";
    // The profile points at another PST while pstPath still names the sample, so the store that is
    // opened does not match.
    ASSERT_TRUE(MAPI::CreatePstProfile(other, true, 14, params.tempProfileName));
    params.profileName = params.tempProfileName;
    EXPECT_EQ(ImportWorker(params), 0);
    auto reported = params.reportedMessages.Snapshot();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].text,
              params.pstPath + " was not imported: the store that was opened is " + other + ", not " + params.pstPath);
    const std::string log = Log();
    EXPECT_NE(log.find(reported[0].text), std::string::npos);
    // The mismatch ends the run before any work is logged as arriving.
    EXPECT_EQ(log.find("Work arrived..."), std::string::npos);
    for (const auto& entry : fs::directory_iterator(Platform::Mapi::ProfileDirectory()))
        EXPECT_EQ(entry.path().filename().string().find("T4lv3xPST23Migration"), std::string::npos);
}

TEST_F(ImportWorkerTest, ProfileThatCannotBeLoggedOnToEndsWithoutAttempts) {
    ImportParams& params = GetImportParams();
    // No profile of this name is ever created, so logon fails.
    params.profileName = "T4lv3xPST23Migration_none";
    EXPECT_EQ(ImportWorker(params), 0);
    auto reported = params.reportedMessages.Snapshot();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].text, MessageCatalog::Text("ERR_LOGON_PROFILE"));
    std::string log = Log();
    EXPECT_NE(log.find("Unable to Logon to the profile"), std::string::npos);
    EXPECT_EQ(log.find("Work arrived..."), std::string::npos);
    EXPECT_NE(log.find("Worker thread exiting"), std::string::npos);
    EXPECT_NE(log.find("Total Errors: 1"), std::string::npos);
}

}  // namespace
}  // namespace Talvex::App
