// Opening the log of one import: its name comes from the PST and the moment,
// and every log opened is remembered so the user can delete them all later.
#pragma once

#include <string>

#include "core/import_params.h"

namespace Talvex {

// Opens <logDirectory>/ZudIdezadIzu_<pst base name>_MMDDYYYY_hhmmss.log as the
// log, appends its path to params.logFiles and returns it; "" when the file
// cannot be opened (the log then has no sink).
std::string OpenImportLog(ImportParams& params);

}  // namespace Talvex
