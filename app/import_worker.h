// The worker routine: one import of one PST (params.pstPath, through the
// profile params.profileName) into params.targetAccount, with its attempts,
// the reporting of every failure through params.progress, and the clean-up
// of the temporary profile. The wizard runs it on a thread of its own; the
// command-line driver calls it directly.
#pragma once

#include <vector>

#include "core/import_params.h"
#include "import/import_statistics.h"

namespace Talvex::App {

// Up to four attempts; each retry honours the progress log so that what an
// earlier attempt imported is skipped. params.progress must be set. An
// exception of unknown kind is reported and then left to the crash handling.
// `runs`, when given, receives a copy of the counters of each attempt that
// got as far as counting (what its statistics block in the log says), for
// the closing summary and the report. Returns 0.
int ImportWorker(ImportParams& params, std::vector<ImportStatistics>* runs = nullptr);

}  // namespace Talvex::App
