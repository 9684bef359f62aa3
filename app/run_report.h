// What a run of qvr-import did, PST by PST, and the two ways it is told: the
// closing lines on the console and the --report file. Both are made from the
// same record, so they cannot disagree; the counts of each attempt are those
// of its statistics block in the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/import_statistics.h"

namespace Talvex::App {

struct PstOutcome {
    std::string pst;
    std::string account;
    bool ran = false;                 // the import of this PST started
    std::string notRun;               // why it did not (the file could not be opened, ...)
    int32_t found = 0;                // items the folder walk found in the folders imported
    int32_t imported = 0;             // confirmed by the server in this run
    int32_t skipped = 0;              // imported by an earlier run (the progress log)
    int32_t failed = 0;               // errors reported
    int32_t lostItems = 0;            // items not imported for a fault (each named in an error)
    int32_t lostAttachments = 0;      // attachments left out of their mail (each named in a warning)
    int32_t uncountedLosses = 0;      // losses whose number of items the damaged file no longer tells
    std::vector<std::string> errors;  // their texts
    std::vector<std::string> warnings;
    double seconds = 0;
    std::vector<ImportStatistics> attempts;  // the counters of each attempt

    double Rate() const { return seconds > 0 ? imported / seconds : 0; }
};

// One Import element of the configuration.
struct ImportOutcome {
    size_t index = 0;  // position among the Import elements, from 1
    std::string target;
    bool ran = false;
    std::string notRun;  // why it could not run
    std::vector<PstOutcome> psts;
};

struct RunReport {
    std::string configuration;
    std::string log;
    bool dryRun = false;
    std::string shard;      // "K/N" when the run took one shard of the configuration, "" otherwise
    int interruptedBy = 0;  // SIGINT or SIGTERM, 0 when the run went to its end
    int exitStatus = 0;
    double seconds = 0;
    std::vector<std::string> problems;  // configuration errors and warnings
    std::vector<ImportOutcome> imports;
};

// Totals over every PST of the run.
PstOutcome RunTotals(const RunReport& report);

// "outlook.pst into user@example.com: 14 imported, 0 skipped (imported
// before), 1 failed, 2 warnings in 3.2 s (4.4 items/s)".
std::string PstSummaryLine(const PstOutcome& pst);
// The same for the whole run.
std::string RunSummaryLine(const RunReport& report);

// The report as JSON.
std::string ReportJson(const RunReport& report);

// Writes the report to `path` (mode 0600, replacing the file in one step);
// false with the reason in `error`.
bool WriteReport(const RunReport& report, const std::string& path, std::string& error);

}  // namespace Talvex::App
