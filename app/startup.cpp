/*
 * Reads the command line into a CommandLine, writes the help text, recognises the reserved
 * configuration name, takes the single-instance lock and installs crash reporting.
 * InstallCrashReporting stores the notice callback in a file-level variable before installing the
 * handler, and OnCrash reads it when the handler calls it. OnCrash logs the import's statistics
 * and the dump's outcome, then points the user to the log directory through that callback or,
 * without one, a message box.
 */
#include "app/startup.h"

#include <signal.h>
#include <strings.h>

#include "core/catalog.h"
#include "core/log.h"
#include "core/show_message.h"
#include "import/import_statistics.h"
#include "platform/os/crash_handler.h"

namespace Talvex::App {
namespace {

// Set by InstallCrashReporting; nullptr means OnCrash shows a message box instead.
CrashNotice crashNotice = nullptr;

void OnCrash(const Os::CrashReport& report) {
    // What the import got through before the fault (nothing before it began).
    LogOverallStatistics(GetImportParams());
    switch (report.outcome) {
    // A dump like one written before ends the handler here, with no address, reason or user
    // notice.
    case Os::DumpOutcome::AlreadyWritten:
        LogMessage("Similar core dump already generated. Hence skipping this one.");
        return;
    case Os::DumpOutcome::Written:
        LogMessage("Exception Address: 0x%x", reinterpret_cast<uintptr_t>(report.address));
        LogMessage("CORE: Generated core dump: %s", report.dumpPath);
        break;
    case Os::DumpOutcome::Failed:
        LogMessage("Exception Address: 0x%x", reinterpret_cast<uintptr_t>(report.address));
        LogMessage("CORE: Failed to generate core dump.");
        break;
    }
    // An empty reason adds no line.
    if (*report.reason) LogMessage("%s", report.reason);
    const ImportParams& params = GetImportParams();
    const std::string text = Format(MessageCatalog::Text("ERR_APP_TERM"), params.logDirectory) + "\n";
    if (crashNotice) crashNotice(text, MessageCatalog::Text("ERR_RUNTIME"));
    else ShowMessage(nullptr, text, MessageCatalog::Text("ERR_RUNTIME"), Box::kOk);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    // Set by "--": every later argument is taken as a file name, even one beginning with '-'.
    bool filesOnly = false;
    auto file = [&result](const std::string& path) {
        // Only the first file is kept; a second sets an error unless an earlier one was recorded,
        // as with every error here, so the first problem found is the one reported.
        if (!result.hasConfigFile) {
            result.hasConfigFile = true;
            result.configFile = path;
        } else if (result.error.empty()) {
            result.error = "one configuration file at a time: " + result.configFile + " and " + path;
        }
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty()) continue;
        if (filesOnly) {
            file(argument);
            continue;
        }
        // The program's own switches of the Windows form, "-" or "/" and any letter case.
        const auto isSwitch = [&argument](const char* name) {
            // A path such as /home/a/x.xml is no switch unless its text equals a switch name, and
            // it falls through to file().
            return (argument[0] == '-' || argument[0] == '/') && argument.size() > 1 &&
                   strcasecmp(argument.c_str() + 1, name) == 0;
        };
        // Example: {"/nopause", "--report", "out.json", "a.xml"} gives pauseAtExit false,
        // reportPath "out.json" and configFile "a.xml".
        if (isSwitch("NoPause")) result.pauseAtExit = false;
        else if (isSwitch("InvalidSSLOk")) result.acceptInvalidCert = true;
        else if (argument == "--help" || argument == "-h") result.help = true;
        else if (argument == "--version") result.version = true;
        else if (argument == "--dry-run") result.dryRun = true;
        else if (argument == "--report" || argument.rfind("--report=", 0) == 0) {
            // "--report=" is 9 characters, so anything longer carries its value after the '='; the
            // bare form takes the next argument, and "--report=" alone or "--report" at the end is
            // an error.
            if (argument.size() > 9) result.reportPath = argument.substr(9);
            else if (argument == "--report" && i + 1 < arguments.size()) result.reportPath = arguments[++i];
            if (result.reportPath.empty() && result.error.empty()) result.error = "--report needs a file name";
        } else if (argument == "--upload-connections" || argument.rfind("--upload-connections=", 0) == 0) {
            std::string value;
            // The same for "--upload-connections=", 21 characters; a missing value or one
            // ParseUploadConnections rejects is reported with the allowed range.
            if (argument.size() > 21) value = argument.substr(21);
            else if (argument == "--upload-connections" && i + 1 < arguments.size()) value = arguments[++i];
            const std::optional<int> count = ParseUploadConnections(value);
            if (count) result.uploadConnections = *count;
            else if (result.error.empty())
                result.error = Format("--upload-connections needs a number from 1 to %d", kMaxUploadConnections);
        } else if (argument == "--shard" || argument.rfind("--shard=", 0) == 0) {
            // The shard text is only stored here; an empty one, as "--shard=" gives, is an error.
            if (argument.size() > 8) result.shard = argument.substr(8);
            else if (argument == "--shard" && i + 1 < arguments.size()) result.shard = arguments[++i];
            if (result.shard.empty() && result.error.empty()) result.error = "--shard needs K/N or auto";
        } else if (argument == "--") filesOnly = true;
        else if (argument[0] == '-') {
            if (result.error.empty()) result.error = "unknown option " + argument;
        } else file(argument);
    }
    // Parsing goes on after an error, so --help or --version later on the line is still seen.
    return result;
}

std::string HelpText(const std::string& program) {
    // The wizard opens its window without a configuration file and runs as
    // this program with one; its help says so before the common part.
    const std::string usage = program == kProgramName
                                  ? Format("Usage: %s [OPTION]... CONFIG.xml\n", program)
                                  : Format(
                                        "Usage: %s\n"
                                        "       %s [OPTION]... CONFIG.xml\n"
                                        "Without CONFIG.xml it opens the import wizard; with it, it imports without a\n"
                                        "window, exactly as %s does.\n"
                                        "\n",
                                        program, program, kProgramName);
    return usage +
           "Imports the PST files a configuration file lists into mailboxes on a Talvex\n"
           "server, one after the other: mail, contacts, calendar items, tasks. A second\n"
           "run skips what an earlier one imported, so an interrupted import goes on\n"
           "where it stopped. The configuration is described in the manual page and in\n"
           "docs/configuration.md; logs and progress logs are kept in\n"
           "$XDG_STATE_HOME/talvex (~/.local/state/talvex).\n"
           "\n"
           "  --dry-run        log on, check the accounts, the quota and the folders, read\n"
           "                   every PST and say what would be imported; import nothing\n"
           "  --report FILE    write what happened to FILE as JSON: for every PST the\n"
           "                   items found, imported, skipped and failed, with the reasons\n"
           "  --upload-connections N\n"
           "                   upload up to N messages of a mailbox at once, each on its\n"
           "                   own connection, while the next ones are read (1 to 64,\n"
           "                   default 1 or the options' uploadConnections)\n"
           "  --shard K/N      import only the Import elements of shard K of N (1 <= K <= N):\n"
           "                   N machines given the same configuration share it out, each\n"
           "                   element to one of them; auto takes K (and N when the runner\n"
           "                   gives it) from a Kubernetes Indexed Job, a Slurm job array or\n"
           "                   GNU parallel's job slot; auto/N gives N\n"
           "  -NoPause         do not wait for Enter before exiting (also /NoPause)\n"
           "  -InvalidSSLOk    accept server certificates that do not validate, for every\n"
           "                   import of the run (also /InvalidSSLOk); only for a server\n"
           "                   you trust\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Ctrl-C stops after the current item (a second Ctrl-C at once); run the same\n"
           "command again to go on.\n"
           "\n"
           "Exit status:\n"
           "  0  every PST was imported without errors\n"
           "  1  start-up or the configuration file stopped the run\n"
           "  2  the command line is wrong\n"
           "  3  the run went through, but an Import element could not run, a PST was\n"
           "     skipped or errors were reported\n"
           "  130  stopped by Ctrl-C (SIGINT)\n"
           "  143  stopped by SIGTERM\n";
}

bool IsReservedConfigName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // Only '/' separates directories here, so "/tmp/Config.XML" matches.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return strcasecmp(name.c_str(), "config.xml") == 0;
}

bool TakeInstanceLock(Os::SingleInstanceLock& lock, const std::string& logDirectory) {
    std::string error;
    // The lock's directory is derived from the log directory; a failure is logged with its reason
    // and the caller gets false.
    if (lock.Acquire(Os::LockDirectory(logDirectory), kInstanceMutexName, &error)) return true;
    LogMessage("Instance lock: %s", error);
    return false;
}

void InstallCrashReporting(ImportParams& params, CrashNotice notice) {
    // Stored before the handler is installed, so a crash right after installation already finds
    // it.
    crashNotice = notice;
    Os::InstallCrashHandler(params.logDirectory, OnCrash);
    // The writer callers may use for a dump without a fault (diagnostics).
    params.miniDumpWriter = [] {
        char path[4096];
        // Passes the lambda's own return address and the reason "requested"; the path written is
        // not kept.
        Os::WriteCrashDump(0, __builtin_return_address(0), "requested", path, sizeof path);
    };
}

}  // namespace Talvex::App
