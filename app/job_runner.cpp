/*
 * Runs the Import elements of a shard as child processes of the same program, a few at a time.
 * Each child gets a pipe for status lines, which the parent polls and parses into JobState for a
 * live display, and writes its JSON report and console output into a private scratch directory.
 * RunJobs loops: it starts what the limits allow, waits up to 200 ms for status, reaps ended
 * children and redraws. A first interrupt is passed on once to the running jobs, and jobs not yet
 * begun are marked not started. At the end every job's outcome goes into the RunReport, and the
 * run is summarised and turned into an exit status.
 */
#include "app/job_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/console.h"
#include "app/interrupt.h"
#include "app/job_status.h"
#include "core/catalog.h"
#include "core/format.h"
#include "core/log.h"

namespace Talvex::App {
namespace {

// Bounds each wait, so stop signals and ended children are noticed within about 200 ms even when
// no job writes anything.
constexpr int kPollMs = 200;
constexpr size_t kErrorsShownPerPst = 5;

struct Job {
    // Element 1 is parser index 0; the same number names the job's scratch files and is passed as
    // --job-element.
    size_t element = 0;  // from 1
    std::string server;  // "host:port", "" when the element does not say
    std::string account;
    pid_t pid = -1;
    int statusFd = -1;  // our end of the job's status pipe
    // Bytes read from the status pipe, handed to ReadJobLines to update state.
    std::string buffer;
    JobState state;
    bool started = false;
    bool finished = false;
    int lastPstsShown = 0;  // plain lines: what was said already
    // -1 so that quarter 0 of the first PST is printed.
    int lastQuarterShown = -1;
    ImportOutcome outcome;

    // A job that could not be spawned is both started and finished, so it never counts as running.
    bool Running() const { return started && !finished; }
};

// A private directory for the jobs' reports and console output, removed at the end.
class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is an absolute path; mkdtemp fills in the X characters in
        // place.
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/qvr-import-jobs-XXXXXX";
        // On failure path_ stays empty, which RunJobs reports before doing anything else.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    std::string File(const Job& job, const char* suffix) const {
        // For example, element 3 with ".json" gives "<dir>/3.json".
        return path_ + "/" + std::to_string(job.element) + suffix;
    }

private:
    std::string path_;
};

int TerminalWidth() {
    winsize ws{};
    // Falls back to 80 columns when stdout is not a terminal or reports zero columns.
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

// The lines of the running jobs. On a terminal they stay at the bottom and
// are redrawn in place, with lines that stay (a job ended) written above
// them; otherwise a line when a job begins a PST and at each quarter of it.
class JobDisplay {
public:
    explicit JobDisplay(bool terminal) : terminal_(terminal) {}

    // The running jobs' lines come back with the next Update.
    void Say(const std::string& text) {
        // Clearing live_ makes the next Update draw the whole block again below the new line.
        Write(Erase() + text + "\n");
        live_.clear();
    }

    void Update(std::vector<Job>& jobs) {
        if (!terminal_) return Plain(jobs);
        std::vector<std::string> lines;
        const int width = TerminalWidth() - 1;
        for (const Job& job : jobs)
            if (job.Running()) lines.push_back(JobDisplayLine(job.element, job.state, width));
        // The same lines as on screen: nothing is written.
        if (lines == live_) return;
        std::string out = Erase();
        live_ = lines;
        for (const std::string& line : live_) out += line + "\n";
        Write(out);
    }

    void Close() {
        Write(Erase());
        live_.clear();
    }

private:
    void Plain(std::vector<Job>& jobs) {
        for (Job& job : jobs) {
            if (!job.Running() || job.state.psts == 0) continue;
            // For example, 30 of 100 items done gives 30*4/100 = 1; an unknown total counts as
            // quarter 0.
            const int quarter = job.state.total > 0 ? job.state.done * 4 / job.state.total : 0;
            // A line is printed only when a new PST began or a further quarter was reached.
            if (job.state.psts == job.lastPstsShown && quarter <= job.lastQuarterShown) continue;
            job.lastPstsShown = job.state.psts;
            job.lastQuarterShown = quarter;
            Write(JobDisplayLine(job.element, job.state, 0) + "\n");
        }
    }

    // Moves up over the running jobs' lines and clears them (on a terminal).
    std::string Erase() const {
        if (!terminal_ || live_.empty()) return "";
        // ESC[nA moves up n lines, \r goes to the first column, and ESC[J clears to the end of the
        // screen.
        return Format("\x1b[%dA\r\x1b[J", static_cast<int>(live_.size()));
    }

    static void Write(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    bool terminal_;
    std::vector<std::string> live_;
};

// An element whose node fails to load still gets a job, with no server and no account, so neither
// the per-server limit nor the mailbox check applies to it.
std::vector<Job> PlanJobs(ConfigXMLParser& parser, const Shard& shard) {
    std::vector<Job> jobs;
    for (const size_t index : ShardElements(parser, shard)) {
        Job& job = jobs.emplace_back();
        job.element = index + 1;
        std::string error;
        if (!parser.LoadImportNode(index, error)) continue;
        job.server = parser.ServerAddress();
        job.account = parser.TargetUserName();
    }
    return jobs;
}

// Whether `job` may start beside the running ones: a free slot, room on its
// server, and no job running into the same mailbox.
bool MayStart(const Job& job, const std::vector<Job>& jobs, const JobRunOptions& options) {
    int running = 0, onServer = 0;
    for (const Job& other : jobs) {
        if (!other.Running()) continue;
        ++running;
        if (other.server != job.server) continue;
        ++onServer;
        // Only jobs on the same server are compared, so two jobs into the same account on
        // different servers may run together.
        if (!job.account.empty() && other.account == job.account) return false;
    }
    // For example, with jobs 4 and maxPerServer 2, a third job for a server already running two
    // waits even though slots are free.
    return running < options.jobs && (job.server.empty() || onServer < options.maxPerServer);
}

// In the forked child: becomes the job process. Only async-signal-safe calls.
[[noreturn]] void ExecJob(std::vector<char*>& argv, const char* output, int lockFd, int statusFd, pid_t parent) {
    setpgid(0, 0);  // Ctrl-C at the terminal goes to the parent, which passes it on once
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(kExitStartupFailed);  // the parent died before the line above
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any failure before exec leaves with kExitStartupFailed, which the parent reads as the job's
    // exit status.
    if (in < 0 || out < 0) _exit(kExitStartupFailed);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // Clears close-on-exec so the lock and status descriptors survive execv under the numbers
    // given on the command line.
    fcntl(lockFd, F_SETFD, 0);
    fcntl(statusFd, F_SETFD, 0);
    sigset_t none;
    sigemptyset(&none);
    // The mask inherited through fork is dropped, so the forwarded stop reaches the job.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(kExitStartupFailed);
}

std::vector<std::string> JobArguments(const Job& job, const JobRunOptions& options, int statusFd,
                                      const std::string& report) {
    std::vector<std::string> args = {options.program,   "-NoPause",
                                     "--job-element",   std::to_string(job.element),
                                     "--job-lock-fd",   std::to_string(options.lockFd),
                                     "--job-status-fd", std::to_string(statusFd),
                                     "--report",        report};
    if (options.dryRun) args.push_back("--dry-run");
    if (options.acceptInvalidCert) args.push_back("-InvalidSSLOk");
    if (options.uploadConnections > 0)
        args.push_back("--upload-connections=" + std::to_string(options.uploadConnections));
    args.push_back("--");
    // The configuration path follows "--", after every option.
    args.push_back(options.configuration);
    return args;
}

bool Spawn(Job& job, const JobRunOptions& options, const Scratch& scratch, std::string& error) {
    int status[2];
    // Close-on-exec keeps later children from inheriting this job's write end; otherwise its pipe
    // would not reach end-of-file until those children ended too.
    if (pipe2(status, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = JobArguments(job, options, status[1], scratch.File(job, ".json"));
    std::vector<char*> argv;
    // argv points into args, which must stay alive until the child has called execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output = scratch.File(job, ".out");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) ExecJob(argv, output.c_str(), options.lockFd, status[1], parent);
    // With the parent's write end closed, the child holds the only one, so its exit shows as
    // end-of-file in ReadStatus.
    close(status[1]);
    if (pid < 0) {
        error = std::string("cannot start a process: ") + std::strerror(errno);
        close(status[0]);
        return false;
    }
    // Non-blocking, so ReadStatus can drain the pipe without stalling the loop.
    fcntl(status[0], F_SETFL, O_NONBLOCK);
    job.pid = pid;
    job.statusFd = status[0];
    LogMessage("Job %d (Import element %d, %s on %s) is process %d", static_cast<int>(job.element),
               static_cast<int>(job.element), job.account, job.server, static_cast<int>(pid));
    return true;
}

void StartJobs(std::vector<Job>& jobs, const JobRunOptions& options, const Scratch& scratch, JobDisplay& display) {
    for (Job& job : jobs) {
        // Started is set before Spawn, so MayStart counts this job when it checks the later ones
        // in the same pass.
        if (job.started || !MayStart(job, jobs, options)) continue;
        job.started = true;
        std::string error;
        if (Spawn(job, options, scratch, error)) continue;
        // A failed spawn ends the job at once and frees its slot.
        job.finished = true;
        job.outcome.index = job.element;
        job.outcome.target = job.account;
        job.outcome.notRun = error;
        job.outcome.job = "not started";
        job.outcome.jobExitStatus = kExitStartupFailed;
        display.Say(Format("[%d] %s", static_cast<int>(job.element), error));
    }
}

// Reads until the pipe is empty, fails or reaches end-of-file; only end-of-file closes it.
void ReadStatus(Job& job) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(job.statusFd, chunk, sizeof chunk);
        if (n > 0) {
            job.buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {  // the job closed its end: it has ended
            close(job.statusFd);
            job.statusFd = -1;
        }
        break;
    }
    ReadJobLines(job.buffer, job.state);
}

// Waits up to kPollMs for a running job to say something, and reads it.
void WaitForStatus(std::vector<Job>& jobs) {
    std::vector<pollfd> fds;
    std::vector<Job*> owners;
    for (Job& job : jobs)
        if (job.Running() && job.statusFd >= 0) {
            fds.push_back({job.statusFd, POLLIN, 0});
            owners.push_back(&job);
        }
    // With no descriptors, poll still sleeps kPollMs, so the loop does not spin while jobs whose
    // pipes are closed wait to be reaped.
    if (poll(fds.data(), fds.size(), kPollMs) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) ReadStatus(*owners[i]);
}

std::string HowItEnded(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        return Format("killed by signal %d (%s)", signal, std::string(strsignal(signal)));
    }
    // For example, "exit status 0" or "killed by signal 9 (...)".
    return Format("exit status %d", WEXITSTATUS(waitStatus));
}

std::string ReadWholeFile(const std::string& path) {
    // A missing file reads as an empty string, which Outcome treats as no report.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The job's own report of its Import element, with how its process ended.
ImportOutcome Outcome(const Job& job, int waitStatus, const Scratch& scratch) {
    RunReport child;
    std::string error;
    const std::string text = ReadWholeFile(scratch.File(job, ".json"));
    // An empty or unparsable report counts as none.
    const bool reported = !text.empty() && ReadReport(text, child, error);
    ImportOutcome element;
    if (reported && !child.imports.empty()) element = child.imports.front();
    element.index = job.element;
    // Until its account check passed, a job knows its target by the Account element's name only.
    if ((element.target.empty() || !element.ran) && !job.account.empty()) element.target = job.account;
    element.log = !child.log.empty() ? child.log : job.state.log;
    element.job = HowItEnded(waitStatus);
    // For example, exit 3 gives 3, and being killed by SIGTERM (15) gives 143, the same as
    // InterruptExitStatus.
    element.jobExitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    if (!reported) {
        element.ran = false;
        // For example "the job was killed by signal 9 (...) before it finished, while importing
        // x.pst (40 of 100 items)".
        element.notRun = "the job was " + element.job + " before it finished";
        if (job.state.psts > 0)
            element.notRun +=
                Format(", while importing %s (%d of %d items)", job.state.pst, job.state.done, job.state.total);
    } else if (child.imports.empty()) {
        // A report without an element: its first problem says why, or else how the job ended.
        element.notRun = child.problems.empty() ? "the job ended with " + element.job : child.problems.front();
    }
    return element;
}

// Collects every job that has ended.
// A dry run's job says what it would import on its console; that is passed
// on whole when the job ends, so the plans of several jobs do not mix.
void ReapJobs(std::vector<Job>& jobs, const Scratch& scratch, JobDisplay& display, bool dryRun) {
    for (Job& job : jobs) {
        if (!job.Running()) continue;
        int waitStatus = 0;
        // With WNOHANG a job still running returns 0 and is left for a later pass.
        if (waitpid(job.pid, &waitStatus, WNOHANG) != job.pid) continue;
        if (job.statusFd >= 0) {
            // Drains what is left in the pipe first, so the last status lines are counted before
            // the pipe is closed.
            ReadStatus(job);
            if (job.statusFd >= 0) close(job.statusFd);
            job.statusFd = -1;
        }
        job.finished = true;
        job.outcome = Outcome(job, waitStatus, scratch);
        LogMessage("Job %d (process %d) ended: %s", static_cast<int>(job.element), static_cast<int>(job.pid),
                   job.outcome.job);
        const std::string plan = dryRun ? ReadWholeFile(scratch.File(job, ".out")) : std::string();
        display.Say(Format("[%d] %s: %s", static_cast<int>(job.element),
                           job.outcome.target.empty() ? std::string("?") : job.outcome.target, job.outcome.job) +
                    (plan.empty() ? "" : ":\n" + plan));
    }
}

// Passes a stop on to every running job, once: each stops after its current item.
void ForwardStop(std::vector<Job>& jobs, int signal) {
    // The jobs run in process groups of their own, so only this call passes the stop on to them.
    for (Job& job : jobs)
        if (job.Running()) kill(job.pid, signal);
    for (Job& job : jobs) {
        if (job.started) continue;
        // Marked started and finished, so StartJobs never launches it and AnyRunning ignores it.
        job.started = job.finished = true;
        job.outcome.index = job.element;
        job.outcome.target = job.account;
        job.outcome.job = "not started";
        job.outcome.notRun = "not started: the run was stopped";
        job.outcome.jobExitStatus = InterruptExitStatus(signal);
    }
}

bool AnyRunning(const std::vector<Job>& jobs) {
    for (const Job& job : jobs)
        if (job.Running()) return true;
    return false;
}

}  // namespace

ExitStatus RunJobs(ConfigXMLParser& parser, const JobRunOptions& options, RunReport& report) {
    const auto started = std::chrono::steady_clock::now();
    Scratch scratch;
    if (scratch.Path().empty()) {
        report.problems.push_back(std::string("no temporary directory for the jobs: ") + std::strerror(errno));
        ConsoleError(report.problems.back() + "\n");
        return kExitStartupFailed;
    }
    std::vector<Job> jobs = PlanJobs(parser, options.shard);
    if (options.shard.count > 1) report.shard = ShardText(options.shard);
    LogMessage("%d Import elements, %d jobs at a time, at most %d per server", static_cast<int>(jobs.size()),
               options.jobs, options.maxPerServer);
    JobDisplay display(isatty(STDOUT_FILENO) != 0);
    SetImportRunning(true);  // the first Ctrl-C is a clean stop, passed on to the jobs
    bool forwarded = false;
    for (;;) {
        // Forwarded only once; after that no new job is started.
        if (const int signal = InterruptSignal(); signal != 0 && !forwarded) {
            ForwardStop(jobs, signal);
            forwarded = true;
        }
        if (!forwarded) StartJobs(jobs, options, scratch, display);
        // Also ends at once when the shard has no elements.
        if (!AnyRunning(jobs)) break;
        WaitForStatus(jobs);
        ReapJobs(jobs, scratch, display, options.dryRun);
        display.Update(jobs);
    }
    SetImportRunning(false);
    display.Close();
    bool allWell = true;
    for (Job& job : jobs) {
        // A job counts as well only if it exited by itself with status 0; not-started and
        // signalled jobs never do.
        allWell = allWell && job.outcome.jobExitStatus == 0 && job.outcome.job.rfind("exit status", 0) == 0;
        report.imports.push_back(std::move(job.outcome));
    }
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.interruptedBy = InterruptSignal();
    std::string summary = "\n";
    for (const ImportOutcome& element : report.imports) summary += JobSummary(element);
    ConsolePrint(summary + "\n" + RunSummaryLine(report) + "\n");
    if (!report.log.empty()) ConsolePrint(Format(MessageCatalog::Text("INFO_SEE_DETAILS"), report.log));
    // An interrupt decides the status whatever the jobs' outcomes.
    if (report.interruptedBy) return static_cast<ExitStatus>(InterruptExitStatus(report.interruptedBy));
    return allWell ? kExitOk : kExitImportProblems;
}

// At most five errors are listed per PST: eight errors give five lines and "... and 3 more
// errors".
std::string JobSummary(const ImportOutcome& element) {
    std::string text = Format("Import element %d (%s): %s", static_cast<int>(element.index),
                              element.target.empty() ? std::string("?") : element.target, element.job);
    if (!element.log.empty()) text += "; log " + element.log;
    text += "\n";
    if (!element.ran && !element.notRun.empty()) text += "  not run: " + element.notRun + "\n";
    for (const PstOutcome& pst : element.psts) {
        text += "  " + (pst.ran ? PstSummaryLine(pst) : pst.pst + ": not imported: " + pst.notRun) + "\n";
        for (size_t i = 0; i < pst.errors.size() && i < kErrorsShownPerPst; ++i)
            text += "    error: " + pst.errors[i] + "\n";
        if (pst.errors.size() > kErrorsShownPerPst)
            text += Format("    ... and %d more errors (see the log)\n",
                           static_cast<int>(pst.errors.size() - kErrorsShownPerPst));
    }
    return text;
}

}  // namespace Talvex::App
