// qvr-import --jobs N: the Import elements of one configuration, each run by
// a job process of its own, several at once. Every mailbox must hold its own
// PST's mail and nothing else, whatever N; a job that dies, an account the
// server refuses and a damaged PST end only their own job, and the summary
// and the exit status say which.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mailbox_psts.h"
#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;

// One Import element: PST `pst` into account u<account>, logging on with `password`.
struct Element {
    int account;
    std::string pst;
    std::string password;
};

std::string JobsConfig(int port, const std::vector<Element>& elements) {
    std::string xml = "<QVRImport>\n<Server name='sim'><serverName>127.0.0.1</serverName><port>" +
                      std::to_string(port) + "</port><sslEnabled>0</sslEnabled></Server>\n<Options name='o'/>\n";
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string n = std::to_string(i);
        xml += "<Account name='a" + n + "'><userName>" + Account(elements[i].account) + "</userName><password>" +
               elements[i].password + "</password></Account>\n<Data name='d" + n + "'><PST>" + elements[i].pst +
               "</PST></Data>\n";
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string n = std::to_string(i);
        xml += "<Import TargetAccount='a" + n + "' Server='sim' Data='d" + n + "' Options='o'/>\n";
    }
    return xml + "</QVRImport>\n";
}

std::string Password(int k) { return "pw" + std::to_string(k); }

int MailsOf(int k) { return 3 + 2 * k; }

// The line of the summary that says how Import element `index` (from 1) into u<k> ended.
std::string EndLine(int index, int k, const std::string& how) {
    return "Import element " + std::to_string(index) + " (" + Account(k) + "): " + how;
}

// The log of the run itself, whose path it names at the end.
std::string RunLog(const RunResult& run) {
    const size_t see = run.output.rfind("See "), forDetails = run.output.rfind(" for details.");
    if (see == std::string::npos || forDetails == std::string::npos || forDetails < see) return "";
    return ReadFile(run.output.substr(see + 4, forDetails - see - 4));
}

// The most jobs the run's log shows running at once.
int MostAtOnce(const std::string& log) {
    int running = 0, most = 0;
    std::stringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": Job ") == std::string::npos) continue;
        if (line.find(" (Import element ") != std::string::npos) most = std::max(most, ++running);
        else if (line.find(") ended: ") != std::string::npos) --running;
    }
    return most;
}

// Five mailboxes with a PST each, and a sixth element bringing a second PST
// into the first mailbox: it must wait for the first element's job.
TEST(JobsE2E, EveryMailboxGetsItsOwnPstWhateverTheNumberOfJobs) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        auto sim = StartSimWithAccounts(5, R"({"delayMs": 2})");
        Sandbox box;
        std::vector<Element> elements;
        for (int k = 0; k < 6; ++k) elements.push_back({k % 5, MakePst(box.Root(), k, MailsOf(k)), Password(k % 5)});
        if (elements.front().pst.empty()) GTEST_SKIP() << "pstgen is not built";
        const std::string config = box.Write("import.xml", JobsConfig(sim->Port(), elements));

        const std::string report = box.Root() + "/report.json";
        // The jobs take the run's switches: with --jobs 3, their uploads run on four connections.
        std::vector<std::string> arguments = {"-NoPause", "--jobs", jobs, "--report", report, config};
        if (std::string(jobs) == "3") arguments.insert(arguments.begin() + 1, {"--upload-connections", "4"});
        const RunResult run = RunQvrImport(box, arguments);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        // The run's report holds each job's numbers, in the order of the file.
        const nlohmann::json imports = nlohmann::json::parse(ReadFile(report)).at("imports");
        ASSERT_EQ(imports.size(), 6u);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(imports[k].at("index"), k + 1);
            EXPECT_EQ(imports[k].at("jobExitStatus"), 0);
            EXPECT_EQ(imports[k].at("psts").at(0).at("imported"), MailsOf(k));
        }
        for (int k = 0; k < 6; ++k)
            EXPECT_NE(run.output.find(EndLine(k + 1, k % 5, "exit status 0")), std::string::npos);
        std::vector<std::string> first = SubjectsOf(0, MailsOf(0)), sixth = SubjectsOf(5, MailsOf(5));
        first.insert(first.end(), sixth.begin(), sixth.end());
        std::sort(first.begin(), first.end());
        EXPECT_EQ(StoredSubjects(*sim, Account(0)), first) << run.output;
        for (int k = 1; k < 5; ++k) EXPECT_EQ(StoredSubjects(*sim, Account(k)), SubjectsOf(k, MailsOf(k))) << k;

        // A log per job and one for the run, none shared; no profile left behind.
        size_t logs = 0, fourConnections = 0;
        for (const std::string& file : box.LogDirectoryFiles()) {
            if (fs::path(file).filename().string().rfind("ZudIdezadIzu__", 0) != 0 || !file.ends_with(".log")) continue;
            ++logs;
            fourConnections += ReadFile(file).find("run on 4 connections at once") != std::string::npos;
        }
        EXPECT_EQ(logs, 7u);
        EXPECT_EQ(fourConnections, std::string(jobs) == "3" ? 6u : 0u);
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(box.Root() + "/config/talvex/profiles", ec) || ec);
        // The sixth element began only once the first, into the same mailbox, had ended.
        const std::string log = RunLog(run);
        EXPECT_EQ(MostAtOnce(log), std::stoi(jobs)) << log;
        const size_t firstEnded = log.find("Job 1 (process"), sixthBegan = log.find("Job 6 (Import element 6");
        ASSERT_NE(sixthBegan, std::string::npos) << log;
        EXPECT_NE(log.find(" ended: ", firstEnded), std::string::npos);
        EXPECT_LT(log.find(" ended: ", firstEnded), sixthBegan) << log;
    }
}

TEST(JobsE2E, NoMoreJobsAtOnceAgainstOneServerThanItsBound) {
    auto sim = StartSimWithAccounts(4, R"({"delayMs": 5})");
    Sandbox box;
    std::vector<Element> elements;
    for (int k = 0; k < 4; ++k) elements.push_back({k, MakePst(box.Root(), k, MailsOf(k)), Password(k)});
    if (elements.front().pst.empty()) GTEST_SKIP() << "pstgen is not built";
    const std::string config = box.Write("import.xml", JobsConfig(sim->Port(), elements));
    const RunResult run = RunQvrImport(box, {"-NoPause", "--jobs", "4", "--max-per-server", "2", config});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(MostAtOnce(RunLog(run)), 2) << RunLog(run);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(StoredSubjects(*sim, Account(k)), SubjectsOf(k, MailsOf(k))) << k;
}

// The processes whose parent is `parent`, with their command lines ('\0' between arguments).
std::vector<std::pair<int, std::string>> Children(int parent) {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || std::atoi(stat.c_str() + close + 4) != parent) continue;
        found.emplace_back(std::stoi(name), ReadFile(entry.path().string() + "/cmdline"));
    }
    return found;
}

// Sends `signal` to the job process of Import element `element` once mail
// of its own has reached `account`, so it dies in the middle of its import;
// false when that did not happen.
bool KillJob(int parent, int element, const Sim::SimServer& sim, const std::string& account, int signal) {
    const std::string marker = std::string("--job-element") + '\0' + std::to_string(element) + '\0';
    for (int tries = 0; tries < 3000; ++tries, std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (StoredSubjects(sim, account).empty()) continue;
        for (const auto& [pid, command] : Children(parent))
            if (command.find(marker) != std::string::npos) return kill(pid, signal) == 0;
    }
    return false;
}

// The dump folder of the job whose summary line starts with `endLine`: the
// folder named after the log that line names.
std::string JobDumpFolder(const std::string& output, const std::string& endLine) {
    const size_t line = output.find(endLine);
    const size_t log = output.find("; log ", line), end = output.find(".log\n", line);
    if (line == std::string::npos || log == std::string::npos || end == std::string::npos || log > end) return "";
    return output.substr(log + 6, end - log - 6);
}

TEST(JobsE2E, AFailingJobEndsOnlyItselfAndTheSummaryNamesIt) {
    auto sim = StartSimWithAccounts(5, R"({"delayMs": 20})");
    Sandbox box;
    std::vector<Element> elements;
    for (int k = 0; k < 5; ++k)
        elements.push_back({k, MakePst(box.Root(), k, k == 1 || k == 4 ? 200 : MailsOf(k)), Password(k)});
    if (elements.front().pst.empty()) GTEST_SKIP() << "pstgen is not built";
    elements[2].password = "wrong";                                         // the server refuses u2
    elements[3].pst = box.Write("damaged.pst", std::string(4096, '\x5a'));  // not a PST at all
    const std::string config = box.Write("import.xml", JobsConfig(sim->Port(), elements));

    const int parent = StartQvrImport(box, {"-NoPause", "--jobs", "5", "--max-per-server", "5", config});
    const bool killed = KillJob(parent, 2, *sim, Account(1), SIGKILL);
    const bool crashed = KillJob(parent, 5, *sim, Account(4), SIGSEGV);  // a fault of its own
    const RunResult run = WaitQvrImport(parent, box);
    ASSERT_TRUE(killed && crashed) << run.output;
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    EXPECT_NE(run.output.find(EndLine(1, 0, "exit status 0")), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(EndLine(2, 1, "killed by signal 9")), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("not run: the job was killed by signal 9"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(EndLine(3, 2, "exit status 3")), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("not run: the account check failed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(EndLine(4, 3, "exit status 3")), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("damaged.pst cannot be read as a PST file"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(EndLine(5, 4, "killed by signal 11")), std::string::npos) << run.output;
    // The crashed job's dump is in its own dump folder, where no other job writes.
    const std::string folder = JobDumpFolder(run.output, EndLine(5, 4, "killed by signal 11"));
    std::vector<std::string> dumps;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("TalvexCore_", 0) == 0) dumps.push_back(entry.path());
    EXPECT_EQ(dumps.size(), 1u) << folder;
    // The job that went well brought its whole PST, and nobody else's mail arrived anywhere.
    EXPECT_EQ(StoredSubjects(*sim, Account(0)), SubjectsOf(0, MailsOf(0)));
    for (int k : {1, 4})
        for (const std::string& subject : StoredSubjects(*sim, Account(k)))
            EXPECT_EQ(subject.rfind("pst " + std::to_string(k) + " ", 0), 0u);
    EXPECT_TRUE(StoredSubjects(*sim, Account(2)).empty());
    EXPECT_TRUE(StoredSubjects(*sim, Account(3)).empty());

    // The killed jobs' imports go on where they stopped in the next run.
    const RunResult again = RunQvrImport(box, {"-NoPause", "--jobs", "2", config});
    for (int k : {1, 4}) EXPECT_EQ(StoredSubjects(*sim, Account(k)), SubjectsOf(k, 200)) << again.output;
    EXPECT_EQ(StoredSubjects(*sim, Account(0)), SubjectsOf(0, MailsOf(0))) << "imported twice:\n" << again.output;
}

TEST(JobsE2E, CtrlCStopsEveryJobCleanlyAndTheNextRunBringsInTheRest) {
    auto sim = StartSimWithAccounts(3, R"({"delayMs": 20})");
    Sandbox box;
    std::vector<Element> elements;
    for (int k = 0; k < 3; ++k) elements.push_back({k, MakePst(box.Root(), k, 150), Password(k)});
    if (elements.front().pst.empty()) GTEST_SKIP() << "pstgen is not built";
    const std::string config = box.Write("import.xml", JobsConfig(sim->Port(), elements));

    TerminalRun run(box, {"-NoPause", "--jobs", "2", config});
    ASSERT_TRUE(run.WaitFor(" of 150 (")) << run.Screen();
    run.Type("\x03");
    const RunResult stopped = run.Finish();
    EXPECT_EQ(stopped.exitStatus, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("Stopping after the current item"), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find(EndLine(1, 0, "exit status 130")), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find(EndLine(3, 2, "not started")), std::string::npos) << stopped.output;

    const RunResult rest = RunQvrImport(box, {"-NoPause", "--jobs", "2", config});
    EXPECT_EQ(rest.exitStatus, 0) << rest.output;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(StoredSubjects(*sim, Account(k)), SubjectsOf(k, 150)) << k;
}

// The job switch runs nothing without the lock handed down by a parent; a
// dry run's jobs say what they would do; the switches of --jobs are checked
// before anything runs.
TEST(JobsE2E, AJobStartedByHandDoesNotGetPastTheLockDryRunsTellAndBadSwitchesStopAtOnce) {
    auto sim = StartSimWithAccounts(1);
    Sandbox box;
    const std::string pst = MakePst(box.Root(), 0, MailsOf(0));
    if (pst.empty()) GTEST_SKIP() << "pstgen is not built";
    const std::string config = box.Write("import.xml", JobsConfig(sim->Port(), {{0, pst, Password(0)}}));
    const RunResult byHand = RunQvrImport(box, {"-NoPause", "--job-element", "1", "--job-lock-fd", "0", config});
    EXPECT_EQ(byHand.exitStatus, 1) << byHand.output;
    EXPECT_NE(byHand.output.find("running in another process"), std::string::npos) << byHand.output;
    EXPECT_TRUE(StoredSubjects(*sim, Account(0)).empty());
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--jobs", "0", config}, "--jobs needs a number of jobs from 1 to 256"},
        {{"--jobs", config}, "--jobs needs a number of jobs from 1 to 256"},
        {{"--max-per-server", "2", config}, "--max-per-server needs --jobs"},
        {{"--job-element", "1", config}, "--job-element is for the job processes of --jobs only"},
    };
    // A dry run's jobs say what they would bring in; nothing arrives.
    const RunResult dry = RunQvrImport(box, {"-NoPause", "--dry-run", "--jobs", "2", config});
    EXPECT_EQ(dry.exitStatus, 0) << dry.output;
    EXPECT_NE(dry.output.find("Dry run: " + pst + " into " + Account(0) + " would bring in:"), std::string::npos)
        << dry.output;
    EXPECT_NE(dry.output.find("  /Inbox: 3 mails\n"), std::string::npos) << dry.output;
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-NoPause"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult wrong = RunQvrImport(box, arguments);
        EXPECT_EQ(wrong.exitStatus, 2) << c.error;
        EXPECT_NE(wrong.output.find(c.error), std::string::npos) << wrong.output;
    }
    EXPECT_TRUE(StoredSubjects(*sim, Account(0)).empty());
}

}  // namespace
}  // namespace Talvex::E2E
