// The per-PST record of items the server has confirmed, so that a later run
// (or the retry of a failed attempt) skips them. One file per combination of
// PST, server host, server port and target account; each record is a 32-bit
// little-endian byte count and that many bytes of the item's search key.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/import_params.h"

namespace Talvex {

// The fixed prefix of the import's progress-log names.
inline constexpr const char* kProgressLogPrefix = "t4lv3xpst5migration";

// "<md5 hex>_<pstBaseName>.status" in params.logDirectory.
std::string ProgressLogPath(const ImportParams& params, std::string_view pstBaseName,
                            std::string_view prefix = kProgressLogPrefix);

class ProgressLog {
public:
    ProgressLog() = default;
    ~ProgressLog();
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;

    // Opens (creating) the log and loads its records. With
    // ignorePreviouslyImported cleared an existing log is deleted first.
    // The path is added to params.logFiles. A file that cannot be opened
    // leaves the log empty and closed (logged).
    void Open(ImportParams& params, std::string_view pstBaseName, std::string_view prefix = kProgressLogPrefix);

    // True (and the record is used up) when the log holds `key`: a key
    // recorded twice skips two items.
    bool Contains(const std::string& key);

    // Records one confirmed item. Each record goes to the operating system
    // with one write, so an interrupted process loses no confirmed item.
    // False (logged) when the record could not be written.
    bool Append(std::string_view key);

    // Syncs the file to disk, closes it and drops the records.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // Records read when the log was opened.
    size_t RecordsRead() const { return recordsRead_; }

private:
    void Load();

    std::string path_;
    int fd_ = -1;
    bool opened_ = false;                              // Open was called and Close not yet
    std::unordered_map<std::string, size_t> records_;  // key -> occurrences not yet matched
    size_t recordsRead_ = 0;
};

// The options page's view of an earlier run: how many items the log holds
// and when it was last written. Reads only; creates nothing.
struct ProgressLogSummary {
    size_t records = 0;
    std::time_t lastWrite = 0;  // UTC
    // "MM/DD/YYYY, hh:mm" of lastWrite (UTC).
    std::string DateText() const;
};
std::optional<ProgressLogSummary> ReadProgressLogForDisplay(const ImportParams& params, std::string_view pstBaseName);

}  // namespace Talvex
