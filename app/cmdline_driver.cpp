#include "app/cmdline_driver.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/account_check.h"
#include "app/cmdline_status.h"
#include "app/config_check.h"
#include "app/console.h"
#include "app/dry_run.h"
#include "app/import_worker.h"
#include "app/interrupt.h"
#include "app/job_runner.h"
#include "app/job_status.h"
#include "app/read_password.h"
#include "app/startup.h"
#include "core/catalog.h"
#include "core/import_log.h"
#include "core/log.h"
#include "core/log_directory.h"
#include "core/settings.h"
#include "core/show_message.h"
#include "platform/os/file_open.h"
#include "store/store.h"
#include "talvex_version.h"

namespace Talvex::App {
namespace {

// Outlook 2010: the newest client the design knows. The store provider and
// the object model are built in, so the version check always passes.
constexpr int kBuiltInClientVersion = 14;

std::string Text(const char* key) { return MessageCatalog::Text(key); }

std::string WorkingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// Whether the report can be written where --report says: its directory
// exists and takes new files. Checked before anything runs, so a mistyped
// path does not cost a whole import's report.
bool ReportWritable(const std::string& path, std::string& problem) {
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(directory.c_str(), W_OK | X_OK) == 0) return true;
    problem = "--report " + path + ": " + std::strerror(errno);
    return false;
}

// The command line again, each argument quoted for a POSIX shell when it needs it.
std::string ShellCommand(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = program;
    for (const std::string& argument : arguments) {
        const bool plain = !argument.empty() && argument.find_first_not_of(
                                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                                    "OPQRSTUVWXYZ0123456789-_./=:@%+,") == std::string::npos;
        if (plain) {
            command += " " + argument;
            continue;
        }
        command += " '";
        for (char c : argument) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    return command;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The messages of one kind reported from index `from` of the snapshot on.
std::vector<std::string> Reported(const std::vector<ReportedMessage>& all, size_t from, ReportKind kind) {
    std::vector<std::string> texts;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].kind == kind) texts.push_back(all[i].text);
    return texts;
}

// What a job process tells its parent of the PST `pst` it begins, and of
// its counts from then on: every change of the errors, the end, and the
// progress at most ten times a second.
std::function<void(const CmdLineStatus&)> JobListener(int fd, const std::string& pst, const std::string& account) {
    WriteJobLine(fd, JobPstLine(pst, account));
    auto last = std::make_shared<std::pair<std::chrono::steady_clock::time_point, int>>();
    last->second = -1;
    return [fd, last](const CmdLineStatus& status) {
        const auto now = std::chrono::steady_clock::now();
        const bool due = now - last->first >= std::chrono::milliseconds(100) || status.Errors() != last->second ||
                         status.Done() >= status.Total();
        if (!due) return;
        last->first = now;
        last->second = status.Errors();
        WriteJobLine(fd, JobProgressLine(status.Done(), status.Total(), status.Errors()));
    };
}

// Imports one PST; false when it was skipped or reported errors. `outcome`
// gets what happened, for the closing summary and the report.
bool ImportPst(std::string path, ImportParams& params, PstOutcome& outcome, const RunOptions& options) {
    ConsolePrint("\n");
    LogMessage("Processing %s", path);
    if (!path.empty() && path[0] != '/') path = params.currentDirectory + "/" + path;
    outcome.pst = path;
    outcome.account = params.targetAccount;
    std::string error;
    // A FIFO or a device given as a PST would block the run or be read as one.
    if (!Os::ProbeRegularFile(path, &error)) {
        ConsoleError(Format("%s:%s\n", error, path));
        LogMessage("%s:%s", error, path);
        outcome.notRun = error;
        return false;
    }
    struct stat st {};
    stat(path.c_str(), &st);
    const int64_t size = st.st_size;
    if (params.quotaLeft != 0 && params.quotaLeft < size)
        ConsoleError(Format(Text("ERR_QUOTA_MSG2"), path, params.quotaLeft / 1024, size / 1024) + "\n");

    params.pstPath = path;
    params.pstBaseName = PstBaseName(path);
    if (!MAPI::CreatePstProfile(path, true, params.outlookVersion, params.tempProfileName)) {
        error = Text("ERR_TEMP_PROFILE_CREATE_FAIL");
        ConsoleError(Format("%s: %s\n", path, error));
        LogMessage("%s: %s", path, error);
        outcome.notRun = error;
        return false;
    }
    params.profileName = params.tempProfileName;

    const size_t reportedBefore = params.reportedMessages.Size();
    const auto started = std::chrono::steady_clock::now();
    outcome.ran = true;
    if (options.dryRun) {
        SetImportRunning(true);
        ConsolePrint(DryRunPst(params, outcome));
        SetImportRunning(false);
        outcome.seconds = SecondsSince(started);
        return outcome.errors.empty();
    }
    {
        CmdLineStatus status(params);
        if (options.statusFd >= 0) status.SetListener(JobListener(options.statusFd, path, params.targetAccount));
        params.progress = &status;
        SetImportRunning(true);
        ImportWorker(params, &outcome.attempts);
        SetImportRunning(false);
        params.progress = nullptr;
        outcome.found = status.Total();
        outcome.failed = status.Errors();
        outcome.lostItems = status.LostItems();
        outcome.lostAttachments = status.LostAttachments();
        outcome.uncountedLosses = status.UncountedLosses();
    }
    outcome.seconds = SecondsSince(started);
    for (const ImportStatistics& attempt : outcome.attempts) outcome.imported += attempt.itemsImported;
    // What earlier runs imported: the first attempt's skips (later ones also skip the earlier attempts' work).
    if (!outcome.attempts.empty()) outcome.skipped = outcome.attempts.front().itemsSkipped;
    const std::vector<ReportedMessage> reported = params.reportedMessages.Snapshot();
    outcome.errors = Reported(reported, reportedBefore, ReportKind::Error);
    outcome.warnings = Reported(reported, reportedBefore, ReportKind::Warning);
    // An import that never started (the file cannot be opened as a PST):
    // its errors are all there is to say, and a count would hide them.
    if (outcome.attempts.empty())
        for (const std::string& text : outcome.errors) ConsoleError(Format("%s: %s\n", path, text));
    ConsolePrint(PstSummaryLine(outcome) + "\n");
    // Whatever was left out makes the PST's import incomplete, even where
    // no error was reported for it (an attachment is only a warning).
    const bool lost = outcome.lostItems != 0 || outcome.lostAttachments != 0 || outcome.uncountedLosses != 0;
    if (lost)
        ConsoleError(Format(Text(outcome.uncountedLosses != 0 ? "ERR_PST_LOSSES_UNCOUNTED" : "ERR_PST_LOSSES"),
                            outcome.lostItems, outcome.lostAttachments) +
                     "\n");
    return outcome.errors.empty() && !lost;
}

// What --jobs needs: this program again, on the configuration file found,
// under the lock this process holds.
JobRunOptions JobOptions(const CommandLine& line, const Shard& shard, const ConfigXMLParser& parser,
                         const std::string& directory, const Os::SingleInstanceLock& lock) {
    JobRunOptions options;
    options.shard = shard;
    options.jobs = line.jobs;
    options.maxPerServer = line.maxPerServer;
    options.dryRun = line.dryRun;
    options.acceptInvalidCert = line.acceptInvalidCert;
    options.uploadConnections = line.uploadConnections;
    char program[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program);
    options.program = n > 0 && n < static_cast<ssize_t>(sizeof program) ? std::string(program, static_cast<size_t>(n))
                                                                        : std::string(kProgramName);
    options.configuration = parser.Path();
    if (!options.configuration.empty() && options.configuration[0] != '/')
        options.configuration = directory + "/" + options.configuration;
    options.lockFd = lock.Descriptor();
    return options;
}

// A job process of --jobs tells its parent where its log is; a parent gone
// is no reason to die of SIGPIPE in the middle of an item.
void TellParentTheLog(int statusFd, const std::string& log) {
    if (statusFd < 0) return;
    signal(SIGPIPE, SIG_IGN);
    WriteJobLine(statusFd, JobLogLine(log));
}

// "Shard 2/5: 3 of 23 Import elements (4, 9, 17)".
std::string ShardLine(const Shard& shard, const std::vector<size_t>& elements, size_t total) {
    std::string line = Format("Shard %s: %d of %d Import elements", ShardText(shard), static_cast<int>(elements.size()),
                              static_cast<int>(total));
    for (size_t i = 0; i < elements.size(); ++i) line += (i == 0 ? " (" : ", ") + std::to_string(elements[i] + 1);
    return elements.empty() ? line : line + ")";
}

}  // namespace

ExitStatus CommandLineDriver(ConfigXMLParser& parser, ImportParams& params, const PasswordReader& readPassword,
                             RunReport* report, const RunOptions& options) {
    RunReport own;
    RunReport& run = report ? *report : own;
    const auto started = std::chrono::steady_clock::now();
    LogMessage("Total accounts to be imported(import node): %d", parser.ImportCount());
    // A job of --jobs runs the one element its parent gave it; the parent has applied the shard.
    const std::vector<size_t> elements =
        options.element != 0 ? std::vector<size_t>{options.element - 1} : ShardElements(parser, options.shard);
    if (options.shard.count > 1) {
        run.shard = ShardText(options.shard);
        const std::string line = ShardLine(options.shard, elements, parser.ImportCount());
        LogMessage("%s", line);
        ConsolePrint(line + "\n");
    }
    bool allWell = true;
    for (size_t index : elements) {
        if (InterruptSignal()) break;
        params.Reset();
        ImportOutcome& element = run.imports.emplace_back();
        element.index = index + 1;
        std::string error;
        if (!parser.LoadImportNode(index, error) || !error.empty()) {
            ConsoleError(error + "\n");
            LogMessage("%s", error);
            element.notRun = error;
            allWell = false;
            continue;
        }
        element.target = parser.TargetAccountName();
        const bool checked = parser.CheckFields(params, readPassword);
        if (options.acceptInvalidCert) {
            LogMessage("-InvalidSSLOk: certificates that fail validation are accepted");
            params.acceptInvalidCert = params.adminAcceptInvalidCert = true;
        }
        if (options.uploadConnections > 0) params.uploadConnections = options.uploadConnections;
        if (params.uploadConnections > 1)
            LogMessage("Uploads of this mailbox run on %d connections at once", params.uploadConnections);
        const std::vector<std::string> pstList = parser.GetPstList();
        const bool verified = VerifyAccount(params);
        if (!checked || !verified) {
            LogMessage("CheckFields failed!!!");
            element.notRun = !checked ? "the configuration of this Import element is not usable (see the log)"
                                      : "the account check failed";
            // The account check has shown its own message; the reader only logs.
            if (!checked)
                ConsoleError(
                    Format("%s: Import element %d (TargetAccount \"%s\") is not imported: its configuration "
                           "is not usable; see %s\n",
                           kProgramName, static_cast<int>(element.index), element.target,
                           params.logFiles.empty() ? std::string("the log") : params.logFiles.front()));
            allWell = false;
            continue;
        }
        element.ran = true;
        element.target = params.targetAccount;
        for (const std::string& pst : pstList) {
            if (InterruptSignal()) break;
            if (!ImportPst(pst, params, element.psts.emplace_back(), options)) allWell = false;
        }
    }
    run.seconds = SecondsSince(started);
    run.interruptedBy = InterruptSignal();
    size_t pstCount = 0;
    for (const ImportOutcome& element : run.imports) pstCount += element.psts.size();
    if (!options.dryRun && (pstCount > 1 || run.interruptedBy)) ConsolePrint("\n" + RunSummaryLine(run) + "\n");
    if (!params.logFiles.empty()) ConsolePrint(Format(Text("INFO_SEE_DETAILS"), params.logFiles.front()));
    if (run.interruptedBy) return static_cast<ExitStatus>(InterruptExitStatus(run.interruptedBy));
    return allWell ? kExitOk : kExitImportProblems;
}

namespace {

// --help and --version answer at once, and a command line that cannot be used
// ends the program before anything else; `shard` gets --shard's value.
std::optional<int> AnswerAtOnce(const CommandLine& line, const std::string& program, Shard& shard) {
    if (line.help) {
        ConsolePrint(HelpText(program));
        return kExitOk;
    }
    if (line.version) {
        ConsolePrint(Format("%s %s\n", program, TALVEX_VERSION));
        return kExitOk;
    }
    std::string problem = line.error;
    if (problem.empty() && !line.hasConfigFile) problem = "no configuration file given";
    if (problem.empty() && !line.reportPath.empty()) ReportWritable(line.reportPath, problem);
    if (problem.empty() && !line.shard.empty()) ParseShard(line.shard, ProcessEnvironment, shard, problem);
    if (problem.empty()) return std::nullopt;
    ConsoleError(Format("%s: %s\nTry '%s --help' for more information.\n", program, problem, program));
    return kExitUsage;
}

// Whatever ends the run, the report says how far it got.
class RunEnd {
public:
    RunEnd(const CommandLine& line, RunReport& report) : line_(line), report_(report) {}

    int Finish(int status) {
        report_.exitStatus = status;
        std::string error;
        if (!line_.reportPath.empty() && !WriteReport(report_, line_.reportPath, error)) {
            ConsoleError(Format("%s: the report could not be written: %s\n", kProgramName, error));
            if (status == kExitOk) status = kExitStartupFailed;
        }
        // Nobody waits at a pause after asking the program to stop.
        if (line_.pauseAtExit && !InterruptSignal()) ConsolePause();
        return status;
    }

    int Stop(const std::string& why, int status) {
        report_.problems.push_back(why);
        return Finish(status);
    }

private:
    const CommandLine& line_;
    RunReport& report_;
};

// The state directory and the run's log; false with the reason in `error`.
bool OpenRunLog(const CommandLine& line, ImportParams& params, RunReport& report, std::string& error) {
    std::vector<std::string> stateNotes;  // progress logs moved from the old place
    params.logDirectory = PrepareLogDirectory(&error, &stateNotes);
    if (params.logDirectory.empty()) {
        ConsoleError(error + "\n");
        return false;
    }
    params.consoleMode = true;
    report.log = OpenImportLog(params);  // the command-line log: no PST in its name
    TellParentTheLog(line.jobStatusFd, report.log);
    for (const std::string& note : stateNotes) LogMessage("%s", note);
    params.currentDirectory = WorkingDirectory();
    LogMessage("%s Version %d.%d\n", kProgramName, kVersionMajor, kVersionMinor);
    if (line.dryRun) LogMessage("Dry run: nothing is imported");
    return true;
}

// One instance per user, a job of --jobs under its parent's lock. When the
// lock is held elsewhere, says so and writes the report (no pause: nothing
// ran).
bool LockInstance(const CommandLine& line, const ImportParams& params, Os::SingleInstanceLock& instance,
                  RunReport& report) {
    if (line.jobElement != 0 ? AdoptInstanceLock(instance, params.logDirectory, line.jobLockFd)
                             : TakeInstanceLock(instance, params.logDirectory))
        return true;
    ShowMessage(nullptr, Text("ERR_ANOTHER_PROCESS") + "\n", Text("ERR_ERROR"), Box::kOk | Box::kIconError);
    report.problems.push_back(Text("ERR_ANOTHER_PROCESS"));
    report.exitStatus = kExitStartupFailed;
    std::string ignored;
    if (!line.reportPath.empty()) WriteReport(report, line.reportPath, ignored);
    return false;
}

// The configuration file read and checked; every typo is named, with its
// place, before anything runs (`configurationErrors` when one is an error).
// nullptr with the reason in `why` when the file cannot be used at all.
std::unique_ptr<ConfigXMLParser> OpenConfiguration(const CommandLine& line, const ImportParams& params,
                                                   RunReport& report, bool& configurationErrors, std::string& why) {
    LogMessage("Checking for whether the XML is Config.xml. XML Path : %s", line.configFile);
    if (IsReservedConfigName(line.configFile)) {
        LogMessage("File name is Config.xml which is a special file reserved for registry configuration.");
        ShowMessage(nullptr, Text("ERR_CONFIGXML"), Text("ERR_ERROR"), Box::kOk | Box::kIconWarning);
        why = Text("ERR_CONFIGXML");
        return nullptr;
    }
    std::unique_ptr<ConfigXMLParser> parser;
    try {
        parser = std::make_unique<ConfigXMLParser>(line.configFile, params.currentDirectory);
    } catch (...) {
        LogFailure("Unable to process configuration XML file.\nExiting\n");
        why = "Unable to process configuration XML file.";
        return nullptr;
    }
    configurationErrors = false;
    if (parser->Loaded())
        for (const ConfigDiagnostic& diagnostic : CheckConfiguration(parser->Document(), parser->Text())) {
            const std::string text = DiagnosticText(parser->Path(), diagnostic);
            ConsoleError(text + "\n");
            LogMessage("%s", text);
            report.problems.push_back(text);
            configurationErrors |= diagnostic.error;
        }
    std::string error;
    if (!parser->Init(error)) {
        ConsoleError(Text("ERR_INIT_IMPORTPARMS") + error + "\n" + Text("INFO_EXITING"));
        why = error;
        return nullptr;
    }
    return parser;
}

RunOptions OptionsOf(const CommandLine& line, const Shard& shard) {
    RunOptions options;
    options.acceptInvalidCert = line.acceptInvalidCert;
    options.dryRun = line.dryRun;
    options.uploadConnections = line.uploadConnections;
    options.element = line.jobElement;
    options.statusFd = line.jobStatusFd;
    options.shard = shard;
    return options;
}

}  // namespace

int RunCommandLineProgram(const std::vector<std::string>& arguments, const std::string& program) {
    MessageCatalog::Load();
    InstallInterruptHandlers();
    const CommandLine line = ParseCommandLine(arguments);
    Shard shard;
    if (const std::optional<int> status = AnswerAtOnce(line, program, shard)) return *status;

    RunReport report;
    report.configuration = line.configFile;
    report.dryRun = line.dryRun;
    RunEnd end(line, report);
    ImportParams& params = GetImportParams();
    std::string error;
    if (!OpenRunLog(line, params, report, error)) return end.Stop(error, kExitStartupFailed);
    Os::SingleInstanceLock instance;
    if (!LockInstance(line, params, instance, report)) return kExitStartupFailed;
    xmlInitParser();
    InstallCrashReporting(params, nullptr, line.jobElement != 0 ? DumpDirectory(params) : std::string());
    params.outlookVersion = kBuiltInClientVersion;
    ReadTuningSettings(params);

    bool configurationErrors = false;
    const std::unique_ptr<ConfigXMLParser> parser = OpenConfiguration(line, params, report, configurationErrors, error);
    if (!parser) return end.Stop(error, kExitStartupFailed);
    ConsoleClear();
    ExitStatus status =
        line.jobs != 0 ? RunJobs(*parser, JobOptions(line, shard, *parser, params.currentDirectory, instance), report)
                       : CommandLineDriver(
                             *parser, params, [] { return ReadPassword(); }, &report, OptionsOf(line, shard));
    // An Import element the check found unusable was not run: the run did not do all it was asked.
    if (status == kExitOk && configurationErrors) status = kExitImportProblems;
    if (const int signal = InterruptSignal())
        ConsolePrint(Format(Text("INFO_INTERRUPTED"), signal == SIGTERM ? "SIGTERM" : "Ctrl-C",
                            ShellCommand(program, arguments)) +
                     "\n");
    return end.Finish(status);
}

}  // namespace Talvex::App
