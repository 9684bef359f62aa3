// Command-line mode: the start-up of qvr-import and the driver that imports
// every PST of every valid Import element of the configuration file.
#pragma once

#include <string>
#include <vector>

#include "app/config_xml.h"
#include "app/run_report.h"
#include "app/shard.h"
#include "app/startup.h"
#include "core/import_params.h"

namespace Talvex::App {

// Exit status of qvr-import: 0 when every PST listed was imported without
// errors, 1 when start-up or the configuration file stopped the run, 2 for a
// command line it cannot use, 3 when the run went through but an Import
// element could not run, a PST was skipped or errors were reported; 128 + the
// signal number (130, 143) when Ctrl-C or SIGTERM stopped it.
enum ExitStatus : int { kExitOk = 0, kExitStartupFailed = 1, kExitUsage = 2, kExitImportProblems = 3 };

// What the command line asks of the whole run.
struct RunOptions {
    bool acceptInvalidCert = false;  // -InvalidSSLOk
    bool dryRun = false;             // --dry-run: check and count, import nothing
    int uploadConnections = 0;       // --upload-connections; 0 = as the options say
    Shard shard;                     // --shard: the Import elements this run takes
};

// Imports each PST of each Import element of the run's shard in document order, printing a
// closing line per PST and, for more than one or an interrupted run, one
// for the run. `report`, when given, gets what happened. Stops between PSTs
// once a stop was asked for (see app/interrupt.h).
ExitStatus CommandLineDriver(ConfigXMLParser& parser, ImportParams& params, const PasswordReader& readPassword,
                             RunReport* report = nullptr, const RunOptions& options = {});

// The whole program: arguments after the program name. `program` is the name
// --help, --version, a usage error and the hint how to resume go by: the
// wizard runs this with its own.
int RunCommandLineProgram(const std::vector<std::string>& arguments, const std::string& program = kProgramName);

}  // namespace Talvex::App
