/*
 * Tests the progress log that lets a later import skip items an earlier run already sent.
 * ProgressLogPath derives a file name from a digest of the import parameters and the store's base
 * name. ProgressLog::Open reads any existing records and then appends new ones.
 * ReadProgressLogForDisplay summarises a log without creating it. Records are a 4-byte
 * little-endian length followed by the key bytes, as Record builds them, and each test closes or
 * destroys one log before opening the same file again to see what the next run would find.
 */
#include "import/progress_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "tests/support/log_capture.h"

namespace Talvex {
namespace {

using Testing::LogCapture;
using TestSupport::ReadFile;
using TestSupport::TempDir;

// Only logDirectory varies between tests; the host, port and account are the parts the file name
// depends on, so the tests below change them one at a time.
ImportParams ParamsIn(const std::string& dir) {
    ImportParams p;
    p.logDirectory = dir;
    p.serverHost = "mail.example.com";
    p.serverPort = 80;
    p.targetAccount = "user@example.com";
    return p;
}

// Builds the expected on-disk form of one record: the key's length as four little-endian bytes,
// then the key itself. For "key-1" that is 05 00 00 00 followed by the five characters.
std::string Record(const std::string& key) {
    std::string r(4, '\0');
    for (int i = 0; i < 4; ++i) r[i] = static_cast<char>((key.size() >> (8 * i)) & 0xFF);
    return r + key;
}

TEST(ProgressLogName, DigestOfTheWideTextOfPrefixPstServerPortAndAccount) {
    ImportParams p = ParamsIn("/logs");
    // Expected digests computed with Python's hashlib over the UTF-16LE text.
    EXPECT_EQ(ProgressLogPath(p, "archive"), "/logs/4a4c9ebf0ce9ae11e127647cb27e9b93_archive.status");
    // Changing the port and using a non-ASCII base name shows that the base name is carried into
    // the file name as given, after the 32-hex-digit digest and an underscore.
    p.serverPort = 443;
    EXPECT_EQ(ProgressLogPath(p, "Ärchiv😀"), "/logs/631de6561b2877bcf66c7eb7b3497051_Ärchiv😀.status");
}

// Each of host, port, account and base name is altered alone against the same base parameters, so
// any part that did not reach the name would give a path equal to the original.
TEST(ProgressLogName, EachPartOfTheCombinationGivesItsOwnFile) {
    const ImportParams base = ParamsIn("/logs");
    const std::string original = ProgressLogPath(base, "archive");
    ImportParams host = base, port = base, account = base;
    host.serverHost = "other.example.com";
    port.serverPort = 8080;
    account.targetAccount = "boss@example.com";
    for (const std::string& other : {ProgressLogPath(host, "archive"), ProgressLogPath(port, "archive"),
                                     ProgressLogPath(account, "archive"), ProgressLogPath(base, "archive2")})
        EXPECT_NE(other, original);
}

TEST(ProgressLog, RecordsReachTheFileAtOnceAndAreSkippedByTheNextRun) {
    TempDir dir;
    ImportParams p = ParamsIn(dir.Path());
    ProgressLog log;
    log.Open(p, "archive");
    ASSERT_TRUE(log.IsOpen());
    // Open records the path it used in the parameters' logFiles list, which ParamsIn leaves empty.
    EXPECT_EQ(p.logFiles, std::vector<std::string>{log.Path()});
    ASSERT_TRUE(log.Append("key-1"));
    // A key holding a NUL and a 0xFF byte checks that records are length-prefixed rather than
    // ended by a terminator.
    ASSERT_TRUE(log.Append(std::string("\0\x01\xff", 3)));
    // Still open: what a killed process would leave behind.
    EXPECT_EQ(ReadFile(log.Path()), Record("key-1") + Record(std::string("\0\x01\xff", 3)));
    log.Close();

    ProgressLog next;
    next.Open(p, "archive");
    // The second Open reads both records the first log wrote.
    EXPECT_EQ(next.RecordsRead(), 2u);
    EXPECT_TRUE(next.Contains(std::string("\0\x01\xff", 3)));
    EXPECT_FALSE(next.Contains(std::string("\0\x01\xff", 3))) << "a match uses the record up";
    EXPECT_TRUE(next.Contains("key-1"));
    EXPECT_FALSE(next.Contains("key-2"));
    // The new record goes after the two old ones rather than replacing the file.
    ASSERT_TRUE(next.Append("key-2"));
    next.Close();
    EXPECT_EQ(ReadFile(next.Path()), Record("key-1") + Record(std::string("\0\x01\xff", 3)) + Record("key-2"));
}

// Duplicate keys are stored as separate records, so each matching Contains uses up one copy and a
// third lookup of the same key fails.
TEST(ProgressLog, AKeyRecordedTwiceSkipsTwoItems) {
    TempDir dir;
    ImportParams p = ParamsIn(dir.Path());
    {
        ProgressLog log;
        log.Open(p, "archive");
        log.Append("same");
        log.Append("same");
    }
    ProgressLog log;
    log.Open(p, "archive");
    EXPECT_TRUE(log.Contains("same"));
    EXPECT_TRUE(log.Contains("same"));
    EXPECT_FALSE(log.Contains("same"));
}

TEST(ProgressLog, WithoutIgnorePreviouslyImportedTheOldLogIsCleared) {
    LogCapture capture;
    TempDir dir;
    ImportParams p = ParamsIn(dir.Path());
    {
        ProgressLog log;
        log.Open(p, "archive");
        log.Append("old");
    }
    // The earlier reopens kept old records with this flag as ParamsIn leaves it; setting it to
    // false makes Open truncate the file and log that it did.
    p.ignorePreviouslyImported = false;
    ProgressLog log;
    log.Open(p, "archive");
    EXPECT_FALSE(log.Contains("old"));
    log.Append("new");
    log.Close();
    EXPECT_EQ(ReadFile(log.Path()), Record("new"));
    EXPECT_TRUE(capture.Contains("Clearing original progress log"));
    EXPECT_TRUE(capture.Contains("Progress log is: " + log.Path()));
}

// Each tail is a damaged last record: a length cut to two bytes, a length of 9 with only 3 bytes
// after it, and a length of 0xFFFFFFFF with no data. Open must still read the whole record before
// it, and a record appended afterwards must be readable on the next open.
TEST(ProgressLog, APartialLastRecordIsDroppedSoLaterRecordsStayReadable) {
    TempDir dir;
    ImportParams p = ParamsIn(dir.Path());
    const std::string path = ProgressLogPath(p, "archive");
    for (const std::string& tail :
         {std::string("\x05\0", 2), std::string("\x09\0\0\0abc", 7), std::string("\xff\xff\xff\xff", 4)}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << Record("whole") << tail;
        {
            ProgressLog log;
            log.Open(p, "archive");
            EXPECT_EQ(log.RecordsRead(), 1u);
            log.Append("after");
        }
        ProgressLog reread;
        reread.Open(p, "archive");
        EXPECT_EQ(reread.RecordsRead(), 2u);
        EXPECT_TRUE(reread.Contains("whole"));
        EXPECT_TRUE(reread.Contains("after"));
    }
}

TEST(ProgressLog, ALogThatCannotBeOpenedSkipsNothingAndSaysSo) {
    LogCapture capture;
    // A directory that does not exist makes Open fail; the log then answers as empty and refuses
    // appends instead of throwing, and an error line is logged.
    ImportParams p = ParamsIn("/nonexistent/dir");
    ProgressLog log;
    log.Open(p, "archive");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Contains("x"));
    EXPECT_FALSE(log.Append("x"));
    EXPECT_FALSE(capture.LinesStartingWith("**Error**: progress log").empty());
}

TEST(ProgressLogDisplay, CountsRecordsAndShowsTheLastWriteTime) {
    TempDir dir;
    ImportParams p = ParamsIn(dir.Path());
    // Without a file there is no summary.
    EXPECT_FALSE(ReadProgressLogForDisplay(p, "archive").has_value());
    EXPECT_FALSE(std::filesystem::exists(ProgressLogPath(p, "archive"))) << "display creates nothing";
    std::ofstream(ProgressLogPath(p, "archive"), std::ios::binary) << Record("a") << Record("bb") << Record("ccc");
    struct utimbuf times {};
    times.actime = times.modtime = 1700000000;  // 2023-11-14 22:13:20 UTC
    // Pinning both access and modification time gives DateText a fixed input, so the expected text
    // does not depend on when the test runs.
    ASSERT_EQ(utime(ProgressLogPath(p, "archive").c_str(), &times), 0);
    auto summary = ReadProgressLogForDisplay(p, "archive");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->records, 3u);
    EXPECT_EQ(summary->DateText(), "11/14/2023, 22:13");
}

}  // namespace
}  // namespace Talvex
