/*
 * Builds the statistics blocks written to the log from an ImportStatistics record, and keeps the
 * per-batch extremes those blocks report. RecordBatch folds each batch's duration, bytes and items
 * into minima, maxima and totals. LogRunStatistics stamps the end time, takes the losses from the
 * progress object and writes the run block. LogOverallStatistics writes a block from a copy of the
 * statistics the params share, adding the error and warning counts. Both blocks share the timing
 * and batch lines of LogTimesAndBatches, and all times are FILETIME ticks of 100 ns.
 */
#include "import/import_statistics.h"

#include <chrono>

#include "core/log.h"

namespace Talvex {
namespace {

// 1970-01-01 UTC in FILETIME ticks; added to a Unix-epoch tick count, it gives ticks since 1601.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr const char* kSeparator = "(MI): -------------------------------------------";

// Two separator lines frame each heading of a block.
void Separators() {
    LogMessage(kSeparator);
    LogMessage(kSeparator);
}

// Lines shared by both blocks: from the duration to the slowest batch.
void LogTimesAndBatches(const ImportStatistics& s) {
    // Ticks of 100 ns times 1e-7 give whole seconds, truncated: a run of 12,345,678 ticks (1.23 s)
    // logs 1 second. Each rate below is guarded against zero seconds or zero batches and then
    // shows 0.
    const auto seconds = static_cast<int64_t>(static_cast<double>(s.endTime - s.startTime) * 1e-7);
    const int64_t throughput = seconds > 0 ? s.itemsAttempted / seconds : 0;
    const int64_t dataRate = seconds > 0 ? s.totalBytes / seconds : 0;
    const int64_t averageItems = s.batches > 0 ? s.itemsAttempted / s.batches : 0;
    const int64_t averageBytes = s.batches > 0 ? s.totalBytes / s.batches : 0;
    LogMessage("(MI):     Import duration              : %d seconds", static_cast<int>(seconds));
    LogMessage("(MI):     Import Throughput            : %d msgs/sec", static_cast<int>(throughput));
    LogMessage("(MI):     Total data bytes transferred : %s bytes", std::to_string(s.totalBytes));
    // Bytes per second times 8 gives bits; a run shorter than one second shows 0.
    LogMessage("(MI):     Data throughput              : %d bits/sec", static_cast<int>(dataRate * 8));
    LogMessage("(MI):     Number of batches            : %d batches", s.batches);
    LogMessage("(MI):     Avg num items per  batch     : %d items", static_cast<int>(averageItems));
    LogMessage("(MI):     Min num items in a batch     : %d items", s.minBatchItems);
    LogMessage("(MI):     Max num items in a batch     : %d items", s.maxBatchItems);
    LogMessage("(MI):     Avg bytes per  batch         : %s bytes", std::to_string(averageBytes));
    LogMessage("(MI):     Min bytes in a batch         : %d bytes", s.minBatchBytes);
    LogMessage("(MI):     Max bytes in a batch         : %d bytes", s.maxBatchBytes);
    // 10,000 ticks of 100 ns make a millisecond, so 25,000,000 ticks log as 2500 ms.
    LogMessage("(MI):     Quickest batch request       : %d ms", static_cast<int>(s.quickestBatch / 10000));
    LogMessage("(MI):     Slowest  batch request       : %d ms", static_cast<int>(s.slowestBatch / 10000));
}

}  // namespace

int64_t FileTimeNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give FILETIME ticks, which are then moved to their 1601 origin.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 + kUnixEpochAsFileTime;
}

// For the quickest batch and the minima, 0 stands for no value yet, so the first batch always sets
// them. A batch of 0 bytes or 0 items stores 0, which leaves that minimum open to the next batch.
void ImportStatistics::RecordBatch(int64_t duration, int32_t bytes, int32_t items) {
    if (duration > slowestBatch) slowestBatch = duration;
    if (duration < quickestBatch || quickestBatch == 0) quickestBatch = duration;
    totalBytes += bytes;
    if (bytes < minBatchBytes || minBatchBytes == 0) minBatchBytes = bytes;
    if (bytes > maxBatchBytes) maxBatchBytes = bytes;
    if (items > maxBatchItems) maxBatchItems = items;
    if (items < minBatchItems || minBatchItems == 0) minBatchItems = items;
    // Resets the per-batch item count that the adder raises, ready for the next batch.
    batchItems = 0;
}

void LogRunStatistics(ImportStatistics& s, const std::string& pstBaseName, const std::string& targetAccount,
                      const IImportProgress* progress) {
    // Stamped here, so a run's duration ends when its block is written.
    s.endTime = FileTimeNow();
    // Without a progress object, the loss counters keep whatever they already held.
    if (progress) {
        s.itemsLost = progress->LostItems();
        s.attachmentsLost = progress->LostAttachments();
    }
    Separators();
    LogMessage("(MI):     Import stats for ");
    LogMessage(kSeparator);
    if (!pstBaseName.empty()) LogMessage("(MI):     Source Acct:%s", pstBaseName);
    if (!targetAccount.empty()) LogMessage("(MI):     Talvex Acct:%s", targetAccount);
    Separators();
    LogMessage("(MI):     Number of items attempted    : %d items", s.itemsAttempted);
    LogMessage("(MI):     Number of items skipped      : %d items", s.itemsSkipped);
    LogTimesAndBatches(s);
    // Below the block, whose lines stay as every reader of the log knows them.
    if (s.itemsLost != 0 || s.attachmentsLost != 0)
        LogMessage("(MI): Not imported for faults: %d items, %d attachments", s.itemsLost, s.attachmentsLost);
}

void LogOverallStatistics(const ImportParams& params) {
    if (!params.statistics) return;
    // Works on a copy, so the end time stamped here stays out of the shared statistics.
    ImportStatistics s = *params.statistics;
    s.endTime = FileTimeNow();
    Separators();
    LogMessage("(MI):     Import stats");
    Separators();
    LogMessage("(MI):     Number of items attempted    : %d items", s.itemsAttempted);
    LogMessage("(MI):     Number of Errors             : %d",
               static_cast<int>(params.reportedMessages.Count(ReportKind::Error)));
    LogMessage("(MI):     Number of Warnings           : %d",
               static_cast<int>(params.reportedMessages.Count(ReportKind::Warning)));
    LogTimesAndBatches(s);
}

}  // namespace Talvex
