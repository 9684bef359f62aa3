// The process-wide log: one file per import run, one time-stamped line per
// event, written from any thread. Lines written while no file is open are
// dropped.
#pragma once

#include <string>
#include <string_view>

#include "core/format.h"

namespace Talvex {

// Writes one already formatted message as a log line (prefix, trimmed text, LF).
void LogText(std::string_view message);

template <class... A>
void LogMessage(std::string_view format, const A&... args) {
    LogText(Format(format, args...));
}

// Opens (creates, truncates) `path` as the current log sink. Returns false when
// the file cannot be opened; the previous sink is closed either way.
bool OpenLogFile(const std::string& path);
void CloseLogFile();
bool IsLogOpen();

}  // namespace Talvex
