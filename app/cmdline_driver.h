// Command-line mode: the start-up of qvr-import and the driver that imports
// every PST of every valid Import element of the configuration file.
#pragma once

#include <string>
#include <vector>

#include "app/config_xml.h"
#include "core/import_params.h"

namespace Talvex::App {

// Exit status of qvr-import: 0 when every PST listed was imported without
// errors, 1 when start-up or the configuration file stopped the run, 3 when
// the run went through but something was skipped or reported errors.
enum ExitStatus : int { kExitOk = 0, kExitStartupFailed = 1, kExitUsage = 2, kExitImportProblems = 3 };

// Imports each PST of each Import element in document order.
ExitStatus CommandLineDriver(ConfigXMLParser& parser, ImportParams& params, const PasswordReader& readPassword);

// The whole program: arguments after the program name.
int RunCommandLineProgram(const std::vector<std::string>& arguments);

}  // namespace Talvex::App
