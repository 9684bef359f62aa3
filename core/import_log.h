// Opening the log of one import: its name comes from the PST and the moment,
// and every log opened is remembered so the user can delete them all later.
// The dumps an import writes (failed requests, failed items) go into a
// folder named after its log, so that a later run never writes over them.
#pragma once

#include <string>

#include "core/import_params.h"

namespace Talvex {

// Opens <logDirectory>/ZudIdezadIzu_<pst base name>_MMDDYYYY_hhmmss.log as the
// log, appends its path to params.logFiles and returns it; "" when the file
// cannot be opened (the log then has no sink). A log of that name from an
// earlier run (two runs in one second) is never written over: "-2", "-3", ...
// is added before ".log" instead.
std::string OpenImportLog(ImportParams& params);

// Where this run's dumps go: <logDirectory>/<name of the log OpenImportLog
// opened, without ".log">, created (0700) on first use. The log directory
// itself when no such log is open in it or the folder cannot be made; ""
// when params.logDirectory is empty (no dumps then).
std::string DumpDirectory(const ImportParams& params);

}  // namespace Talvex
