// qvr-import --dry-run for one PST: everything an import does up to the
// point of changing something, and a report of what it would change. It
// logs on to the server with the configured account, reads the server's
// folder tree, replicates the PST's folders without creating any (listing
// those it would create), walks every item of the folders it would import
// (so an unreadable item shows now), and counts what would go where, less
// what the progress log says an earlier run imported. Nothing is written to
// the server, the progress log or the settings.
#pragma once

#include <string>

#include "app/run_report.h"
#include "core/import_params.h"

namespace Talvex::App {

// Runs the dry run of params.pstPath (with params.profileName naming it)
// and fills `outcome` (found, skipped; nothing imported). Returns the text
// to show; failures are in outcome.errors.
std::string DryRunPst(ImportParams& params, PstOutcome& outcome);

}  // namespace Talvex::App
