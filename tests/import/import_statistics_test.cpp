/*
 * Unit tests of ImportStatistics and its logging. RecordBatch folds each batch's duration, byte
 * count and item count into minima, maxima and totals. LogRunStatistics writes one run's block,
 * with losses from an optional progress sink after it. LogOverallStatistics writes the overall
 * block from ImportParams. LogCapture collects the lines that are written.
 */
#include "import/import_statistics.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/recording_progress.h"

namespace Talvex {
namespace {

using Testing::LogCapture;

TEST(ImportStatistics, BatchesKeepMinimaMaximaAndTotals) {
    ImportStatistics s;
    // batchItems is set first to show that RecordBatch resets it to 0.
    s.batchItems = 7;
    s.RecordBatch(50000, 3000, 7);
    s.RecordBatch(20000, 70000, 33);
    s.RecordBatch(90000, 100, 1);
    // Durations 50000, 20000 and 90000 give a minimum of 20000 and a maximum of 90000. Bytes 3000
    // + 70000 + 100 give a total of 73100.
    EXPECT_EQ(s.quickestBatch, 20000);
    EXPECT_EQ(s.slowestBatch, 90000);
    EXPECT_EQ(s.minBatchBytes, 100);
    EXPECT_EQ(s.maxBatchBytes, 70000);
    EXPECT_EQ(s.minBatchItems, 1);
    EXPECT_EQ(s.maxBatchItems, 33);
    EXPECT_EQ(s.totalBytes, 73100);
    EXPECT_EQ(s.batchItems, 0);
}

TEST(ImportStatistics, ARunThatSentNothingPrintsZeros) {
    LogCapture capture;
    ImportStatistics s;
    LogRunStatistics(s, "archive", "user@example.com");
    const std::vector<std::string> want = {
        "(MI): -------------------------------------------",
        "(MI): -------------------------------------------",
        "(MI):     Import stats for",
        "(MI): -------------------------------------------",
        "(MI):     Source Acct:archive",
        "(MI):     Talvex Acct:user@example.com",
        "(MI): -------------------------------------------",
        "(MI): -------------------------------------------",
        "(MI):     Number of items attempted    : 0 items",
        "(MI):     Number of items skipped      : 0 items",
        "(MI):     Import duration              : 0 seconds",
        "(MI):     Import Throughput            : 0 msgs/sec",
        "(MI):     Total data bytes transferred : 0 bytes",
        "(MI):     Data throughput              : 0 bits/sec",
        "(MI):     Number of batches            : 0 batches",
        "(MI):     Avg num items per  batch     : 0 items",
        "(MI):     Min num items in a batch     : 0 items",
        "(MI):     Max num items in a batch     : 0 items",
        "(MI):     Avg bytes per  batch         : 0 bytes",
        "(MI):     Min bytes in a batch         : 0 bytes",
        "(MI):     Max bytes in a batch         : 0 bytes",
        "(MI):     Quickest batch request       : 0 ms",
        "(MI):     Slowest  batch request       : 0 ms",
    };
    // A fresh statistics object prints every counter as 0, and the separator and label layout is
    // fixed line for line.
    EXPECT_EQ(capture.Lines(), want);
    // The end time should not come before the start time.
    EXPECT_GE(s.endTime, s.startTime);
}

// What a run left out for faults is kept with its statistics, and logged
// after the block (whose lines stay as they are).
TEST(ImportStatistics, LossesAreKeptAndLoggedBelowTheBlock) {
    TestSupport::RecordingProgress progress;
    progress.CountLostItems(3);
    progress.CountLostAttachment();
    LogCapture capture;
    ImportStatistics s;
    LogRunStatistics(s, "archive", "user@example.com", &progress);
    EXPECT_EQ(s.itemsLost, 3);
    EXPECT_EQ(s.attachmentsLost, 1);
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "(MI): Not imported for faults: 3 items, 1 attachments");
    // The block's last line stays second to last, so the losses line is added after the block
    // without changing it.
    EXPECT_EQ(lines[lines.size() - 2], "(MI):     Slowest  batch request       : 0 ms");
}

TEST(ImportStatistics, RatesAndAveragesFromTheCounters) {
    LogCapture capture;
    ImportStatistics s;
    // startTime is in 100 ns ticks. 45000000 ticks is 4.5 s, and the logged duration is truncated
    // to 4 seconds.
    s.startTime -= 4 * 10000000LL + 5000000;  // 4.5 s ago: 4 whole seconds
    s.itemsAttempted = 66;
    s.itemsSkipped = 5;
    s.batches = 3;
    // With three batches, 66 items / 4 s gives 16 msgs/sec. Items (33+32+1)/3 give 22. Bytes
    // 1250000000+1000+2 give 1250001002, and that over 3 gives 416667000. Durations 123456 and
    // 7000 ticks are logged as 12 ms and 0 ms.
    s.RecordBatch(123456, 5000000000 / 4, 33);
    s.RecordBatch(7000, 1000, 32);
    s.RecordBatch(80000, 2, 1);
    LogRunStatistics(s, "", "");
    const auto lines = capture.Lines();
    for (const char* line :
         {"(MI):     Import duration              : 4 seconds", "(MI):     Import Throughput            : 16 msgs/sec",
          "(MI):     Total data bytes transferred : 1250001002 bytes",
          "(MI):     Avg num items per  batch     : 22 items",
          "(MI):     Avg bytes per  batch         : 416667000 bytes", "(MI):     Quickest batch request       : 0 ms",
          "(MI):     Slowest  batch request       : 12 ms", "(MI):     Number of items skipped      : 5 items"})
        EXPECT_TRUE(capture.Contains(line)) << line;
    // Empty account names leave out both account lines.
    EXPECT_TRUE(capture.LinesStartingWith("(MI):     Source Acct").empty());
    EXPECT_TRUE(capture.LinesStartingWith("(MI):     Talvex Acct").empty());
}

TEST(ImportStatistics, OverallBlockCountsReportedErrorsAndWarnings) {
    LogCapture capture;
    ImportParams p;
    LogOverallStatistics(p);
    // Default params carry no statistics, so nothing at all is logged.
    EXPECT_TRUE(capture.Lines().empty()) << "no statistics, no block";

    p.statistics = std::make_shared<ImportStatistics>();
    p.statistics->itemsAttempted = 9;
    p.reportedMessages.Add(ReportKind::Error, "", "e1");
    p.reportedMessages.Add(ReportKind::Warning, "", "w1");
    p.reportedMessages.Add(ReportKind::Error, "", "e2");
    LogOverallStatistics(p);
    const auto lines = capture.Lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[2], "(MI):     Import stats");
    EXPECT_EQ(lines[5], "(MI):     Number of items attempted    : 9 items");
    // The two Error reports and the one Warning are counted from reportedMessages.
    EXPECT_EQ(lines[6], "(MI):     Number of Errors             : 2");
    EXPECT_EQ(lines[7], "(MI):     Number of Warnings           : 1");
    EXPECT_EQ(lines[8], "(MI):     Import duration              : 0 seconds");
    EXPECT_EQ(lines.back(), "(MI):     Slowest  batch request       : 0 ms");
    // The shared object's endTime stays 0, so any end-time stamping happens on a copy.
    EXPECT_EQ(p.statistics->endTime, 0) << "the overall block works on a copy";
}

}  // namespace
}  // namespace Talvex
