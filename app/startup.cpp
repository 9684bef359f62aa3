#include "app/startup.h"

#include <signal.h>
#include <strings.h>

#include <optional>

#include "core/catalog.h"
#include "core/log.h"
#include "core/show_message.h"
#include "import/import_statistics.h"
#include "platform/os/crash_handler.h"

namespace Talvex::App {
namespace {

CrashNotice crashNotice = nullptr;

void OnCrash(const Os::CrashReport& report) {
    // What the import got through before the fault (nothing before it began).
    LogOverallStatistics(GetImportParams());
    switch (report.outcome) {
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
    if (*report.reason) LogMessage("%s", report.reason);
    const ImportParams& params = GetImportParams();
    const std::string text = Format(MessageCatalog::Text("ERR_APP_TERM"), params.logDirectory) + "\n";
    if (crashNotice) crashNotice(text, MessageCatalog::Text("ERR_RUNTIME"));
    else ShowMessage(nullptr, text, MessageCatalog::Text("ERR_RUNTIME"), Box::kOk);
}

// The value of switch `name` at arguments[i] ("--name VALUE" or
// "--name=VALUE"); advances `i` past a separate value. nullopt when the
// argument is another switch; "" when the value is missing.
std::optional<std::string> SwitchValue(const std::vector<std::string>& arguments, size_t& i, const std::string& name) {
    const std::string& argument = arguments[i];
    if (argument.rfind(name + "=", 0) == 0) return argument.substr(name.size() + 1);
    if (argument != name) return std::nullopt;
    return i + 1 < arguments.size() ? arguments[++i] : std::string();
}

// A whole number from `low` to `high` in `text`; nullopt otherwise.
std::optional<int> NumberIn(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The switches that take a number; false when `argument` is none of them.
bool ParseNumberSwitch(const std::vector<std::string>& arguments, size_t& i, CommandLine& result) {
    struct NumberSwitch {
        const char* name;
        int low, high;
        const char* what;
    };
    static const NumberSwitch kSwitches[] = {
        {"--jobs", 1, kMaxJobs, "a number of jobs from 1 to 256"},
        {"--max-per-server", 1, kMaxJobs, "a number of jobs from 1 to 256"},
        {"--job-element", 1, 1 << 20, "the number of an Import element"},
        {"--job-lock-fd", 0, 1 << 20, "a file descriptor"},
        {"--job-status-fd", 0, 1 << 20, "a file descriptor"},
    };
    for (const NumberSwitch& s : kSwitches) {
        const std::optional<std::string> text = SwitchValue(arguments, i, s.name);
        if (!text) continue;
        const std::optional<int> value = NumberIn(*text, s.low, s.high);
        if (!value && result.error.empty())
            result.error = std::string(s.name) + " needs " + s.what + (text->empty() ? "" : ", not \"" + *text + "\"");
        const int number = value.value_or(0);
        const std::string name = s.name;
        if (name == "--jobs") result.jobs = number;
        else if (name == "--max-per-server") {
            result.maxPerServer = number;
            result.maxPerServerGiven = true;
        } else if (name == "--job-element") result.jobElement = static_cast<size_t>(number);
        else if (name == "--job-lock-fd") result.jobLockFd = value.value_or(-1);
        else result.jobStatusFd = value.value_or(-1);
        return true;
    }
    return false;
}

// The combinations of switches that make no sense together.
void CheckSwitchCombinations(CommandLine& result) {
    if (!result.error.empty()) return;
    if (result.maxPerServerGiven && result.jobs == 0) result.error = "--max-per-server needs --jobs";
    else if (result.jobElement != 0 && result.jobLockFd < 0)
        result.error = "--job-element is for the job processes of --jobs only";
    else if (result.jobElement != 0 && result.jobs != 0) result.error = "--jobs cannot run inside a job";
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    bool filesOnly = false;
    auto file = [&result](const std::string& path) {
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
            return (argument[0] == '-' || argument[0] == '/') && argument.size() > 1 &&
                   strcasecmp(argument.c_str() + 1, name) == 0;
        };
        if (isSwitch("NoPause")) result.pauseAtExit = false;
        else if (isSwitch("InvalidSSLOk")) result.acceptInvalidCert = true;
        else if (argument == "--help" || argument == "-h") result.help = true;
        else if (argument == "--version") result.version = true;
        else if (argument == "--dry-run") result.dryRun = true;
        else if (const std::optional<std::string> report = SwitchValue(arguments, i, "--report")) {
            result.reportPath = *report;
            if (result.reportPath.empty() && result.error.empty()) result.error = "--report needs a file name";
        } else if (const std::optional<std::string> value = SwitchValue(arguments, i, "--upload-connections")) {
            const std::optional<int> count = ParseUploadConnections(*value);
            if (count) result.uploadConnections = *count;
            else if (result.error.empty())
                result.error = Format("--upload-connections needs a number from 1 to %d", kMaxUploadConnections);
        } else if (const std::optional<std::string> shard = SwitchValue(arguments, i, "--shard")) {
            result.shard = *shard;
            if (result.shard.empty() && result.error.empty()) result.error = "--shard needs K/N or auto";
        } else if (ParseNumberSwitch(arguments, i, result)) continue;
        else if (argument == "--") filesOnly = true;
        else if (argument[0] == '-') {
            if (result.error.empty()) result.error = "unknown option " + argument;
        } else file(argument);
    }
    CheckSwitchCombinations(result);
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
           "server, one after the other (with --jobs, several mailboxes at once): mail,\n"
           "contacts, calendar items, tasks. A second run skips what an earlier one\n"
           "imported, so an interrupted import goes on where it stopped. The\n"
           "configuration is described in the manual page and in docs/configuration.md;\n"
           "logs and progress logs are kept in $XDG_STATE_HOME/talvex\n"
           "(~/.local/state/talvex).\n"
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
           "  --jobs N         run the Import elements N at a time, each in a process of\n"
           "                   its own; never two at once into one mailbox\n"
           "  --max-per-server M\n"
           "                   with --jobs, at most M jobs at once against one server\n"
           "                   (default 4)\n"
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
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return strcasecmp(name.c_str(), "config.xml") == 0;
}

bool TakeInstanceLock(Os::SingleInstanceLock& lock, const std::string& logDirectory) {
    std::string error;
    if (lock.Acquire(Os::LockDirectory(logDirectory), kInstanceMutexName, &error)) return true;
    LogMessage("Instance lock: %s", error);
    return false;
}

bool AdoptInstanceLock(Os::SingleInstanceLock& lock, const std::string& logDirectory, int fd) {
    std::string error;
    if (lock.Adopt(fd, Os::LockDirectory(logDirectory), kInstanceMutexName, &error)) return true;
    LogMessage("Instance lock: %s", error);
    return false;
}

void InstallCrashReporting(ImportParams& params, CrashNotice notice, const std::string& directory) {
    crashNotice = notice;
    Os::InstallCrashHandler(directory.empty() ? params.logDirectory : directory, OnCrash);
    // The writer callers may use for a dump without a fault (diagnostics).
    params.miniDumpWriter = [] {
        char path[4096];
        Os::WriteCrashDump(0, __builtin_return_address(0), "requested", path, sizeof path);
    };
}

}  // namespace Talvex::App
