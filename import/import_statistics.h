// Counters of one run of the message adder, per batch and in total, and the
// statistics blocks written to the log: one at the end of every run, and an
// overall one (with the errors and warnings reported) when the worker gives
// up.
#pragma once

#include <cstdint>
#include <string>

#include "core/import_params.h"
#include "core/import_progress.h"

namespace Talvex {

// 100-nanosecond ticks since 1601-01-01 UTC, as the statistics count time.
int64_t FileTimeNow();

class ImportStatistics {
public:
    ImportStatistics() : startTime(FileTimeNow()) {}

    // After each batch execution (counted in `batches` when it starts):
    // `duration` in 100 ns ticks, the batch's byte and item counts.
    // batchItems goes back to 0.
    void RecordBatch(int64_t duration, int32_t bytes, int32_t items);

    int64_t startTime;  // FILETIME
    int64_t endTime = 0;
    int64_t quickestBatch = 0;  // 100 ns ticks; 0 until the first batch
    int64_t slowestBatch = 0;
    int32_t minBatchBytes = 0;
    int32_t maxBatchBytes = 0;
    int32_t minBatchItems = 0;
    int32_t maxBatchItems = 0;
    int32_t batchItems = 0;  // items counted into the current batch
    int64_t totalBytes = 0;
    int32_t itemsAttempted = 0;
    int32_t batches = 0;
    int32_t itemsSkipped = 0;     // found in the progress log
    int32_t itemsImported = 0;    // confirmed by the server (not in the log's block; for summaries)
    int32_t itemsLost = 0;        // left out for a fault (IImportProgress::LostItems)
    int32_t attachmentsLost = 0;  // left out of their mail, unreadable
};

// The block at the end of a run (sets endTime, and the losses from
// `progress` when there is one, logged below the block when not 0).
void LogRunStatistics(ImportStatistics& statistics, const std::string& pstBaseName, const std::string& targetAccount,
                      const IImportProgress* progress = nullptr);

// The block the worker writes when it gives up: the last run's counters up
// to now, with the errors and warnings reported. Nothing without statistics.
void LogOverallStatistics(const ImportParams& params);

}  // namespace Talvex
