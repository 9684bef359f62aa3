// Import of a generated PST into talvex-sim on loopback, against the time
// readpst needs just to convert the same file to .eml files.
//
//   bench_import [mails=20000] [--spread]
//   bench_import --upload-connections [mails=400] [delay-ms=20]
//
// Everything runs on one processor unless --spread is given: the simulator
// then stands where a remote server would, as a peer that costs the client
// no wake-up of another processor. Spread over the processors of a virtual
// machine, each request's hand-over to the simulator's thread wakes an idle
// processor, and that cost lands on the client (it doubled the client CPU
// per item here); both figures are worth a look.
//
// Prints items per second, MB per second, client CPU per item (the importing
// thread only: the simulator shares the process), peak memory of the process
// (simulator included) and the ratio of client CPU per item to readpst's,
// run both as it runs by default and as a single process; and the CPU of the
// conversion half alone (same walk, same MIME, nothing sent) against the same.
//
// With --upload-connections it imports the same PST with 1, 2, 4 and 8
// upload connections into a simulator that answers every request after a
// delay (a server some way off) and prints a table of items per second and
// the ratio to one connection; the goal is eight at least five times as fast
// as one at 20 ms. Every row must store the same number of mails.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/import_params.h"
#include "core/log.h"
#include "import/import_statistics.h"
#include "import/mapi_message_importer.h"
#include "platform/mapi/memory_store.h"
#include "store/folder_walk.h"
#include "store/message_to_mime.h"
#include "store/store.h"
#include "tools/pstgen/pst_writer.h"
#include "tools/talvex-sim/sim_server.h"

namespace PM = Talvex::Platform::Mapi;

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string BodyText(int i) {
    std::string text;
    while (text.size() < 1800)
        text += "Line " + std::to_string(text.size()) + " of message " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog.\r\n";
    return text;
}

std::shared_ptr<PM::MemoryStore> BuildStore(int mails) {
    auto store = std::make_shared<PM::MemoryStore>("Benchmark");
    const PM::Nid inbox = store->AddStandardFolders();
    const PM::Nid archive = store->AddFolder(store->IpmSubtree(), "Archive");
    for (int i = 0; i < mails; ++i) {
        PM::MessageData m;
        const int64_t time = 130000000000000000LL + static_cast<int64_t>(i) * 600000000LL;
        SetProp(m.props, PM::Text(PM::PR_MESSAGE_CLASS_W, "IPM.Note"));
        SetProp(m.props, PM::Text(PM::PR_SUBJECT_W, "Benchmark message " + std::to_string(i)));
        SetProp(m.props, PM::Int(PM::PR_CLIENT_SUBMIT_TIME, time));
        SetProp(m.props, PM::Int(PM::PR_MESSAGE_DELIVERY_TIME, time));
        SetProp(m.props, PM::Int(PM::PR_MESSAGE_FLAGS, i % 3 ? 1 : 0));
        SetProp(m.props, PM::Text(PM::PR_BODY_W, BodyText(i)));
        SetProp(m.props, PM::Binary(PM::PR_SEARCH_KEY, "bench-key-" + std::to_string(i)));
        SetProp(m.props, PM::Text(PM::PR_SENDER_NAME_W, "Sender " + std::to_string(i % 50)));
        SetProp(m.props, PM::Text(PM::PR_SENDER_EMAIL_ADDRESS_W, "sender" + std::to_string(i % 50) + "@example.org"));
        SetProp(m.props, PM::Text(PM::PR_SENDER_ADDRTYPE_W, "SMTP"));
        PM::PropMap r;
        SetProp(r, PM::Text(PM::PR_DISPLAY_NAME_W, "Bench User"));
        SetProp(r, PM::Text(PM::PR_EMAIL_ADDRESS_W, "user@example.com"));
        SetProp(r, PM::Text(PM::PR_ADDRTYPE_W, "SMTP"));
        SetProp(r, PM::Int(PM::PR_RECIPIENT_TYPE, PM::MAPI_TO));
        m.recipients.push_back(r);
        store->AddMessage(i % 4 ? inbox : archive, std::move(m));
    }
    return store;
}

// Points the process-wide parameters at `pst` and a simulator on `port`,
// logging into `logDirectory`; transient failures are counted and printed,
// not allowed to end the run.
Talvex::ImportParams& PrepareImport(const std::string& logDirectory, int port, const std::string& pst) {
    Talvex::ImportParams& p = Talvex::GetImportParams();
    p.logDirectory = logDirectory;
    p.serverHost = "127.0.0.1";
    p.serverPort = port;
    p.authAccount = p.targetAccount = "user@example.com";
    p.password = "secret";
    p.pstPath = pst;
    p.pstBaseName = "bench";
    p.errorThreshold = 0;
    return p;
}

// The import as the worker runs it, through the profile of p.profileName.
void Import(Talvex::ImportParams& p) {
    using namespace Talvex;
    MAPI::Session session;
    session.Logon(p.profileName);
    MAPI::Store store;
    session.OpenDefaultStore(store);
    const ImportServer server = ChooseImportServer(p);
    MapiMessageImporter(store, p, session, p.targetAccount, server.host, server.port).Import();
}

size_t StoredMails(Talvex::Sim::SimServer& sim) {
    return sim.State()["accounts"]["user@example.com"]["messages"].size();
}

// One import of `pst` with `connections` upload connections into a fresh
// simulator answering after `delayMs`: wall seconds and mails stored.
std::pair<double, size_t> ImportWithConnections(int connections, const std::string& dir, const std::string& pst,
                                                int delayMs) {
    using namespace Talvex;
    Sim::SimServer sim(Sim::ParseConfigText(R"({"accounts": [{"name": "user@example.com", "password": "secret"}],
        "faults": {"delayMs": )" + std::to_string(delayMs) +
                                            "}}"));
    sim.Start();
    const std::string logs = dir + "/logs-" + std::to_string(connections);
    std::filesystem::create_directories(logs);
    GetImportParams().Reset();
    ImportParams& p = PrepareImport(logs, sim.Port(), pst);
    p.uploadConnections = connections;
    OpenLogFile(logs + "/import.log");
    if (!MAPI::CreatePstProfile(pst, true, p.outlookVersion, p.tempProfileName)) return {0, 0};
    p.profileName = p.tempProfileName;
    const auto start = std::chrono::steady_clock::now();
    Import(p);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseLogFile();
    const size_t stored = StoredMails(sim);
    sim.Stop();
    return {wall, stored};
}

int CompareUploadConnections(const std::string& dir, const std::string& pst, int mails, int delayMs) {
    std::vector<std::pair<int, std::pair<double, size_t>>> rows;
    for (int connections : {1, 2, 4, 8})
        rows.push_back({connections, ImportWithConnections(connections, dir, pst, delayMs)});
    std::printf("%d mails, every request answered after %d ms\n", mails, delayMs);
    std::printf("connections   wall s   items/s   ratio to 1   stored\n");
    const auto rate = [](const std::pair<double, size_t>& run) { return run.first > 0 ? run.second / run.first : 0; };
    const double base = rate(rows.front().second);
    for (const auto& [connections, run] : rows)
        std::printf("%11d %8.2f %9.1f %12.2f %8zu\n", connections, run.first, rate(run),
                    base > 0 ? rate(run) / base : 0, run.second);
    std::filesystem::remove_all(dir);
    return 0;
}

// The conversion half of an import alone: the same walk and the same MIME
// conversion, with nothing sent.
class ConvertOnly : public Talvex::MAPI::IItemHandler {
public:
    explicit ConvertOnly(Talvex::MAPI::Session& session) : session_(session) {}
    bool BeginFolder(const Talvex::MAPI::MapiFolder& folder, const Talvex::MAPI::MapiFolder*) override {
        folders.push_back(folder);
        return true;
    }
    void EndFolder(const Talvex::MAPI::MapiFolder&) override {}
    void OnMail(Talvex::MAPI::MapiMessage& message, const Talvex::MAPI::MapiFolder&) override {
        mimeBytes += Talvex::MAPI::ToMimeText(message, session_).size();
        ++mails;
    }
    void OnContact(Talvex::MAPI::MapiMessage&, const Talvex::MAPI::MapiFolder&) override {}
    void OnNewAppointmentOrTask(Talvex::MAPI::MapiMessage&, const Talvex::MAPI::MapiFolder&) override {}
    void OnMeetingRequest(Talvex::MAPI::MapiMessage&, const Talvex::MAPI::MapiFolder&) override {}

    std::vector<Talvex::MAPI::MapiFolder> folders;
    uint64_t mimeBytes = 0;
    int mails = 0;

private:
    Talvex::MAPI::Session& session_;
};

#ifdef QVR_IMPORT_PATH
struct ProcessRun {
    bool ok = false;
    double wall = 0, cpu = 0, peakMb = 0;
};

// qvr-import as a user runs it, as a process of its own: its CPU is that of
// all its threads, and its peak memory is its own, without the simulator's.
ProcessRun RunQvrImport(const std::string& dir, const std::string& pst, int port) {
    for (const char* sub : {"", "/tmp", "/run", "/config"}) mkdir((dir + sub).c_str(), 0700);
    const std::string config = dir + "/import.xml";
    std::ofstream(config) << "<QVRImport><Account name='u'><userName>user@example.com</userName>"
                             "<password>secret</password></Account><Server name='s'><serverName>127.0.0.1"
                             "</serverName><port>"
                          << port << "</port><sslEnabled>0</sslEnabled></Server><Options name='o'/><Data name='d'><PST>"
                          << pst << "</PST></Data><Import TargetAccount='u' Server='s' Data='d' Options='o'/>"
                          << "</QVRImport>\n";
    std::vector<std::string> env = {"TMPDIR=" + dir + "/tmp", "XDG_RUNTIME_DIR=" + dir + "/run",
                                    "XDG_CONFIG_HOME=" + dir + "/config",
                                    "TALVEX_REGISTRY=" + dir + "/config/registry.reg", "PATH=/usr/bin:/bin"};
    // A forked child's peak memory counts the parent's pages until it execs,
    // so the run is measured by a fresh copy of this program, which is small
    // when it starts qvr-import; it reports on a pipe.
    int result[2];
    if (pipe(result) != 0) return {};
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(result[1], 1);
        close(result[0]);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* args[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--measure"),
                        const_cast<char*>(QVR_IMPORT_PATH),  const_cast<char*>("-NoPause"),
                        const_cast<char*>(config.c_str()),   nullptr};
        execve("/proc/self/exe", args, envp.data());
        _exit(127);
    }
    close(result[1]);
    char report[128] = {};
    size_t got = 0;
    for (ssize_t n; got + 1 < sizeof report && (n = read(result[0], report + got, sizeof report - 1 - got)) > 0;)
        got += static_cast<size_t>(n);
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessRun run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int childStatus = -1;
    long peakKb = 0;
    if (std::sscanf(report, "%d %lf %ld", &childStatus, &run.cpu, &peakKb) != 3) return run;
    run.peakMb = static_cast<double>(peakKb) / 1024.0;
    run.ok = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
    return run;
}

// The measuring copy: runs the command with nothing of the benchmark's
// memory, and prints its exit status, CPU seconds and peak memory in KB.
int Measure(char** command) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(command[0], command, environ);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    std::printf("%d %.6f %ld\n", status, cpu, usage.ru_maxrss);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace Talvex;
#ifdef QVR_IMPORT_PATH
    if (argc > 2 && std::string(argv[1]) == "--measure") return Measure(argv + 2);
#endif
    const bool connections = argc > 1 && std::string(argv[1]) == "--upload-connections";
    if (connections) ++argv, --argc;
    const int mails = argc > 1 ? std::atoi(argv[1]) : connections ? 400 : 20000;
    const bool spread = argc > 2 && std::string(argv[2]) == "--spread";
    if (!spread && !connections) {
        // Threads and children made from here on inherit the one processor.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    char dirTemplate[] = "/tmp/bench-import-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string pst = dir + "/bench.pst";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("TALVEX_REGISTRY", (dir + "/registry.reg").c_str(), 1);

    std::string error;
    if (!PstGen::WritePst(*BuildStore(mails), pst, PstGen::WriteOptions{}, error)) {
        std::fprintf(stderr, "cannot write the PST: %s\n", error.c_str());
        return 1;
    }
    const double pstMb = static_cast<double>(std::filesystem::file_size(pst)) / 1048576.0;
    if (connections) return CompareUploadConnections(dir, pst, mails, argc > 2 ? std::atoi(argv[2]) : 20);

    Sim::SimServer sim(Sim::ParseConfigText(R"({"accounts": [{"name": "user@example.com", "password": "secret"}]})"));
    sim.Start();

    ImportParams& p = PrepareImport(dir, sim.Port(), pst);
    OpenLogFile(dir + "/import.log");
    if (!MAPI::CreatePstProfile(pst, true, p.outlookVersion, p.tempProfileName)) return 1;
    p.profileName = p.tempProfileName;

    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    Import(p);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    const double convertStart = ThreadCpuSeconds();
    int converted = 0;
    {
        MAPI::Session session;
        session.Logon(p.profileName);
        MAPI::Store store;
        session.OpenDefaultStore(store);
        MAPI::MapiFolder root;
        store.GetRootFolder(root);
        ConvertOnly convert(session);
        MAPI::MailboxScanner(GetImportParams()).ScanFolder(1, session, store, root, nullptr, convert);
        MAPI::MailboxScanner(GetImportParams()).Scan(session, store, convert, convert.folders);
        converted = convert.mails;
    }
    const double convertCpu = ThreadCpuSeconds() - convertStart;
    CloseLogFile();
    const auto state = sim.State();
    const size_t stored = StoredMails(sim);
    const double mimeMb = static_cast<double>(state["counters"]["upload"]["bytesIn"].get<int64_t>()) / 1048576.0;
    sim.Stop();

    rusage self{};
    getrusage(RUSAGE_SELF, &self);

    std::printf("mails in PST               : %d (%.1f MB file); %s\n", mails, pstMb,
                spread ? "threads spread over the processors" : "everything on one processor");
    std::printf("mails stored by the server : %zu (%zu not stored in this run)\n", stored, mails - stored);
    std::printf("import wall time           : %.2f s (%.0f items/s, %.2f MB/s of MIME uploaded)\n", wall, stored / wall,
                mimeMb / wall);
    std::printf("client CPU                 : %.2f s (%.1f us per item)\n", cpu, cpu * 1e6 / mails);
    std::printf("peak memory (with the sim) : %.1f MB\n", static_cast<double>(self.ru_maxrss) / 1024.0);
    std::printf("conversion alone (no send) : %.2f s CPU for %d mails (%.1f us per item)\n", convertCpu, converted,
                convertCpu * 1e6 / mails);

    double processCpu = 0;
#ifdef QVR_IMPORT_PATH
    {
        Sim::SimServer fresh(
            Sim::ParseConfigText(R"({"accounts": [{"name": "user@example.com", "password": "secret"}]})"));
        fresh.Start();
        const ProcessRun run = RunQvrImport(dir + "/qvr", pst, fresh.Port());
        const size_t arrived = StoredMails(fresh);
        fresh.Stop();
        processCpu = run.cpu;
        std::printf(
            "qvr-import as a process    : %s, %zu stored, %.2f s wall (%.0f items/s), %.2f s CPU "
            "(%.1f us per item), peak memory %.1f MB\n",
            run.ok ? "exit 0" : "FAILED", arrived, run.wall, arrived / run.wall, run.cpu, run.cpu * 1e6 / mails,
            run.peakMb);
    }
#endif

    // readpst: conversion only, to .eml files; as it runs by default (it
    // forks helpers), and in one process (-j 0), the cheaper of the two.
    for (const char* jobs : {static_cast<const char*>(nullptr), "0"}) {
        const std::string out = dir + (jobs ? "/readpst-j0" : "/readpst");
        std::filesystem::create_directories(out);
        const double childBefore = ChildrenCpuSeconds();
        const auto readpstStart = std::chrono::steady_clock::now();
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            if (jobs)
                execlp("readpst", "readpst", "-j", jobs, "-q", "-e", "-o", out.c_str(), pst.c_str(),
                       static_cast<char*>(nullptr));
            else execlp("readpst", "readpst", "-q", "-e", "-o", out.c_str(), pst.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double readpstWall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - readpstStart).count();
        const double readpstCpu = ChildrenCpuSeconds() - childBefore;
        const char* name = jobs ? "readpst -j 0 -e" : "readpst -e";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::printf(
                "%-27s: %.2f s wall, %.2f s CPU (%.1f us per item); ratio import %.2f, process %.2f, "
                "conversion %.2f\n",
                name, readpstWall, readpstCpu, readpstCpu * 1e6 / mails, cpu / readpstCpu, processCpu / readpstCpu,
                convertCpu / readpstCpu);
        } else {
            std::printf("%s failed (status %d); no ratio\n", name, status);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
