// qvr-import --jobs N against a server that takes a while to answer: 16
// mailboxes, one generated PST each (different sizes), on talvex-sim with a
// delay before every answer, as a real server far away has. One import is
// bound by those round trips, not by the processor, so N jobs should take
// close to 1/N of the time of one until the server bound; the table shows
// how close, and every run is checked: each mailbox must hold exactly the
// mail of its own PST.
//
//   bench_jobs [DELAY_MS,...] [JOBS,...]     (default: 20,100 and 1,2,4,8,16)
//
// The PSTs hold 20 + 4k mails (k = 0..15, 800 in all) at 20 ms and a quarter
// of that at longer delays, so that a run at 100 ms stays within minutes.
// --max-per-server is 16 here: the table is about the jobs, not the bound.
// With the PSTs of different sizes the best N = 16 can do is the time of the
// largest: 800 / 80 items, 10x at 20 ms.
//
// Measured on a virtual machine with 2 processors (wall s, speed-up):
//   20 ms:  N=1 25.7, 2 12.0 (2.1x), 4 6.3 (4.1x), 8 3.9 (6.5x), 16 2.8 (9.3x)
//   100 ms: N=1 39.5, 2 18.8 (2.1x), 4 10.1 (3.9x), 8 5.5 (7.2x), 16 3.6 (11.0x)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/pst_writer.h"
#include "tools/talvex-sim/config.h"
#include "tools/talvex-sim/sim_server.h"

namespace PM = Talvex::Platform::Mapi;

namespace {

constexpr int kMailboxes = 16;

std::string Account(int k) { return "u" + std::to_string(k) + "@example.com"; }
std::string Subject(int k, int j) { return "pst " + std::to_string(k) + " mail " + std::to_string(j); }
int MailsOf(int k, int delayMs) { return delayMs <= 20 ? 20 + 4 * k : 5 + k; }

std::vector<int> Numbers(const char* text) {
    std::vector<int> numbers;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) numbers.push_back(std::atoi(item.c_str()));
    return numbers;
}

bool WriteMailboxPst(const std::string& path, int k, int mails) {
    PM::MemoryStore store("Mailbox " + std::to_string(k));
    const PM::Nid inbox = store.AddStandardFolders();
    for (int j = 0; j < mails; ++j) {
        PM::MessageData m;
        SetProp(m.props, PM::Text(PM::PR_MESSAGE_CLASS_W, "IPM.Note"));
        SetProp(m.props, PM::Text(PM::PR_SUBJECT_W, Subject(k, j)));
        SetProp(m.props, PM::Int(PM::PR_CLIENT_SUBMIT_TIME, 130000000000000000LL + j * 600000000LL));
        SetProp(m.props, PM::Text(PM::PR_BODY_W, "Body of " + Subject(k, j) + ".\r\n"));
        store.AddMessage(inbox, std::move(m));
    }
    std::string error;
    if (Talvex::PstGen::WritePst(store, path, Talvex::PstGen::WriteOptions{}, error)) return true;
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
}

std::string Config(int port, const std::vector<std::string>& psts) {
    std::string xml = "<QVRImport>\n<Server name='s'><serverName>127.0.0.1</serverName><port>" + std::to_string(port) +
                      "</port><sslEnabled>0</sslEnabled></Server>\n<Options name='o'/>\n";
    for (int k = 0; k < kMailboxes; ++k)
        xml += "<Account name='a" + std::to_string(k) + "'><userName>" + Account(k) + "</userName><password>pw" +
               std::to_string(k) + "</password></Account>\n<Data name='d" + std::to_string(k) + "'><PST>" + psts[k] +
               "</PST></Data>\n<Import TargetAccount='a" + std::to_string(k) + "' Server='s' Data='d" +
               std::to_string(k) + "' Options='o'/>\n";
    return xml + "</QVRImport>\n";
}

std::unique_ptr<Talvex::Sim::SimServer> StartSim(int delayMs) {
    std::string accounts;
    for (int k = 0; k < kMailboxes; ++k)
        accounts += std::string(k ? "," : "") + "{\"name\": \"" + Account(k) + "\", \"password\": \"pw" +
                    std::to_string(k) + "\"}";
    auto sim = std::make_unique<Talvex::Sim::SimServer>(Talvex::Sim::ParseConfigText(
        "{\"accounts\": [" + accounts + "], \"faults\": {\"delayMs\": " + std::to_string(delayMs) + "}}"));
    sim->Start();
    return sim;
}

// qvr-import --jobs `jobs` on `config` in a state of its own under `dir`; its exit status.
int RunImport(const std::string& dir, const std::string& config, int jobs) {
    for (const char* sub : {"", "/tmp", "/run", "/config", "/state"}) mkdir((dir + sub).c_str(), 0700);
    std::vector<std::string> env = {"TMPDIR=" + dir + "/tmp",
                                    "XDG_RUNTIME_DIR=" + dir + "/run",
                                    "XDG_CONFIG_HOME=" + dir + "/config",
                                    "XDG_STATE_HOME=" + dir + "/state",
                                    "TALVEX_REGISTRY=" + dir + "/config/registry.reg",
                                    "PATH=/usr/bin:/bin"};
    std::vector<std::string> args = {QVR_IMPORT_PATH,    "-NoPause", "--jobs", std::to_string(jobs),
                                     "--max-per-server", "16",       config};
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((dir + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How many mailboxes hold exactly their own PST's mail.
int RightMailboxes(const Talvex::Sim::SimServer& sim, int delayMs) {
    static const std::regex kSubject("(?:^|\r\n)Subject: ([^\r\n]*)");
    const nlohmann::json state = sim.State();
    int right = 0;
    for (int k = 0; k < kMailboxes; ++k) {
        std::vector<std::string> stored, expected;
        for (const auto& m : state.at("accounts").at(Account(k)).at("messages")) {
            const auto mime = sim.MessageMime(Account(k), m.at("id").get<int64_t>());
            std::smatch match;
            const std::string head = mime ? mime->substr(0, mime->find("\r\n\r\n")) : "";
            stored.push_back(std::regex_search(head, match, kSubject) ? match[1].str() : "");
        }
        for (int j = 0; j < MailsOf(k, delayMs); ++j) expected.push_back(Subject(k, j));
        std::sort(stored.begin(), stored.end());
        std::sort(expected.begin(), expected.end());
        right += stored == expected ? 1 : 0;
    }
    return right;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> delays = Numbers(argc > 1 ? argv[1] : "20,100");
    const std::vector<int> jobCounts = Numbers(argc > 2 ? argv[2] : "1,2,4,8,16");
    char dirTemplate[] = "/tmp/bench-jobs-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    std::printf("%8s %5s %6s %8s %9s %9s %10s %s\n", "delay", "jobs", "items", "wall s", "items/s", "speed-up",
                "mailboxes", "exit");
    bool allRight = true;
    for (const int delay : delays) {
        std::vector<std::string> psts;
        int items = 0;
        for (int k = 0; k < kMailboxes; ++k) {
            psts.push_back(dir + "/d" + std::to_string(delay) + "-mailbox" + std::to_string(k) + ".pst");
            if (!WriteMailboxPst(psts.back(), k, MailsOf(k, delay))) return 1;
            items += MailsOf(k, delay);
        }
        double single = 0;
        for (const int jobs : jobCounts) {
            auto sim = StartSim(delay);
            const std::string run = dir + "/run-" + std::to_string(delay) + "-" + std::to_string(jobs);
            mkdir(run.c_str(), 0700);
            const std::string config = run + "/import.xml";
            std::ofstream(config) << Config(sim->Port(), psts);
            const auto start = std::chrono::steady_clock::now();
            const int status = RunImport(run, config, jobs);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (single == 0) single = wall;  // the speed-up is against the first number of jobs (1)
            const int right = RightMailboxes(*sim, delay);
            allRight = allRight && right == kMailboxes && status == 0;
            std::printf("%5d ms %5d %6d %8.1f %9.1f %8.2fx %7d/%d %d\n", delay, jobs, items, wall, items / wall,
                        single / wall, right, kMailboxes, status);
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return allRight ? 0 : 1;
}
