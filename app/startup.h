// Start-up pieces shared by the programs: the command line, the instance
// lock, crash reporting, and the check that refuses the settings file name.
#pragma once

#include <string>
#include <vector>

#include "core/import_params.h"
#include "platform/os/single_instance.h"

namespace Talvex::App {

inline constexpr const char* kInstanceMutexName = "C6pl0pH1OUcmjWPl9vC5s@xB";
inline constexpr const char* kProgramName = "qvr-import";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;

struct CommandLine {
    bool pauseAtExit = true;  // cleared by -NoPause or /NoPause (any letter case)
    // -InvalidSSLOk or /InvalidSSLOk (any letter case): certificates that fail
    // validation are accepted for every import of the run, as the
    // configuration's InvalidSSLOk option does for one.
    bool acceptInvalidCert = false;
    bool help = false;       // --help, -h
    bool version = false;    // --version
    bool dryRun = false;     // --dry-run
    std::string reportPath;  // --report FILE (or --report=FILE)
    // --upload-connections N (or =N): uploads of one mailbox at once, for
    // every import of the run; 0 when not given (the options decide).
    int uploadConnections = 0;
    std::string shard;  // --shard K/N|auto|auto/N (or --shard=...), "" when not given
    // What makes the command line unusable ("" when nothing): an unknown
    // switch, a switch without its value, a second configuration file.
    std::string error;
    bool hasConfigFile = false;
    std::string configFile;  // the argument that is not a switch
};

// Arguments after the program name. "-x" is a switch; "/NoPause" and
// "/InvalidSSLOk" are too, but any other argument starting with "/" is an
// absolute path here; after "--" every argument is a file. A switch the
// program does not know is an error, not ignored: a misspelt one would
// otherwise change nothing without a word.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// What --help prints for `program`: qvr-import, or the wizard, which runs as
// qvr-import when given a configuration file.
std::string HelpText(const std::string& program = kProgramName);

// True for a path whose file name is "config.xml" in any letter case: that
// name belongs to the settings override file beside the executable.
bool IsReservedConfigName(const std::string& path);

// Takes the single-instance lock in $XDG_RUNTIME_DIR (or the log directory).
bool TakeInstanceLock(Os::SingleInstanceLock& lock, const std::string& logDirectory);

// How ERR_APP_TERM reaches the user after a crash dump; ShowMessage when none
// is given. It runs on the crashing thread inside the fault handler.
using CrashNotice = void (*)(const std::string& text, const std::string& caption);

// Installs the crash handler writing into params.logDirectory; after a dump
// it logs the outcome and tells ERR_APP_TERM. Sets params.miniDumpWriter.
void InstallCrashReporting(ImportParams& params, CrashNotice notice = nullptr);

}  // namespace Talvex::App
