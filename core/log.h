// The process-wide log: one file per import run, one time-stamped line per
// event, written from any thread. Lines written while no file is open are
// dropped.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace Talvex {

// A line holds at most this many UTF-16 units, final line feed included.
inline constexpr size_t kLogLineLimit = 6144;

// Writes one already formatted message as a log line (prefix, trimmed text, LF).
void LogText(std::string_view message);

// True while a log file is open; without taking the log's lock. A line whose
// formatting starts just as the file opens or closes is kept or dropped
// either way, as it would be had it been formatted first.
bool LogAcceptsLines();

// Formats nothing while no file is open: the line would only be dropped.
template <class... A>
void LogMessage(std::string_view format, const A&... args) {
    if (!LogAcceptsLines()) return;
    LogText(Format(format, args...));
}

// The what() of the exception being handled when it is a std::exception,
// else empty: what a catch (...) can say about the failure it caught.
std::string CurrentExceptionText();

// LogMessage for a catch block: the line, then " (cause: ...)" with the
// caught exception's what(), so the log says what failed, not only that
// something did. An exception of unknown type leaves the line as it is.
template <class... A>
void LogFailure(std::string_view format, const A&... args) {
    if (!LogAcceptsLines()) return;
    std::string line = Format(format, args...);
    const std::string cause = CurrentExceptionText();
    if (cause.empty()) return LogText(line);
    // After the text, not after the line ends it may carry.
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    LogText(line + " (cause: " + cause + ")");
}

// While one exists, the lines its thread writes are kept in it instead of
// the file: work done beside the importing thread is logged when, and only
// if, the importing thread takes up its outcome.
class LogHold {
public:
    LogHold();
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;
    size_t Size() const { return lines_.size(); }
    std::vector<std::string> Take() { return std::move(lines_); }
    void Keep(std::string_view message) { lines_.emplace_back(message); }

private:
    std::vector<std::string> lines_;
    LogHold* previous_;
};

// Opens (creates, truncates) `path` as the current log sink. Returns false when
// the file cannot be opened; the previous sink is closed either way. The
// caller records the path in ImportParams::logFiles.
bool OpenLogFile(const std::string& path);
void CloseLogFile();
bool IsLogOpen();

// The line LogText writes: "DD-MM-YYYY hh:mm:ss [tid]: " and the message, cut
// to the line limit, without trailing white space, ending in one LF.
std::string ComposeLogLine(std::string_view message, const std::tm& localTime, long threadId);

// "<logDirectory>/ZudIdezadIzu_<pst base name>_MMDDYYYY_hhmmss.log".
std::string LogFilePath(std::string_view logDirectory, std::string_view pstPath, const std::tm& localTime);

// The file name of a PST without directory and extension ("" for "").
std::string PstBaseName(std::string_view pstPath);

}  // namespace Talvex
