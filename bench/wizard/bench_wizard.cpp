// An import through the wizard against the same import by qvr-import, on the
// same generated PST into a fresh simulator each, and how long the wizard's
// event loop was ever kept waiting meanwhile.
//
//   bench_wizard [mails=20000]
//
// The wizard runs in this process on the offscreen platform, its pages filled
// and its Next pressed as a user would (message boxes answered with their
// default button); its time is from entering the status page to reaching the
// completion page. qvr-import runs as a process of its own; its time is the
// whole run, start-up included. Prints both and the ratio wizard / qvr-import.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/catalog.h"
#include "core/log.h"
#include "core/log_directory.h"
#include "core/show_message.h"
#include "platform/mapi/memory_store.h"
#include "tools/pstgen/pst_writer.h"
#include "tools/talvex-sim/sim_server.h"
#include "wizard/pst_wizard.h"

namespace PM = Talvex::Platform::Mapi;
using namespace Talvex;

namespace {

// The simulator's only account; RunWizard types the same address and password, and RunQvrImport
// writes them into its config.
constexpr const char* kAccounts = R"({"accounts": [{"name": "user@example.com", "password": "secret"}]})";

// Builds the store in memory, puts every message into the inbox that AddStandardFolders returns,
// and writes it as a PST; on failure it prints the writer's error and main exits with 1.
bool WritePst(const std::string& path, int mails) {
    PM::MemoryStore store("Benchmark");
    const PM::Nid inbox = store.AddStandardFolders();
    for (int i = 0; i < mails; ++i) {
        PM::MessageData m;
        // In the FILETIME unit of 100 ns, 600000000 ticks is one minute, so message i is i minutes
        // after message 0.
        const int64_t time = 130000000000000000LL + static_cast<int64_t>(i) * 600000000LL;
        SetProp(m.props, PM::Text(PM::PR_MESSAGE_CLASS_W, "IPM.Note"));
        SetProp(m.props, PM::Text(PM::PR_SUBJECT_W, "Benchmark message " + std::to_string(i)));
        SetProp(m.props, PM::Int(PM::PR_CLIENT_SUBMIT_TIME, time));
        SetProp(m.props, PM::Int(PM::PR_MESSAGE_DELIVERY_TIME, time));
        SetProp(m.props, PM::Text(PM::PR_BODY_W, "Body of benchmark message " + std::to_string(i) + "\r\n"));
        // The search key, subject and body all carry the index, so no two messages share them.
        SetProp(m.props, PM::Binary(PM::PR_SEARCH_KEY, "bench-key-" + std::to_string(i)));
        SetProp(m.props, PM::Text(PM::PR_SENDER_EMAIL_ADDRESS_W, "sender@example.org"));
        SetProp(m.props, PM::Text(PM::PR_SENDER_ADDRTYPE_W, "SMTP"));
        store.AddMessage(inbox, std::move(m));
    }
    std::string error;
    if (PstGen::WritePst(store, path, PstGen::WriteOptions{}, error)) return true;
    std::fprintf(stderr, "cannot write the PST: %s\n", error.c_str());
    return false;
}

// Returns null when no descendant has that object name, after printing the name; the callers
// dereference the result at once.
template <class T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(name);
    if (!child) std::fprintf(stderr, "no widget %s\n", name);
    return child;
}

// The elapsed seconds from pressing Next into the status page to the completion page, the largest
// time in ms between two 10 ms timer ticks, and the number of messages the simulator holds
// afterwards.
struct WizardRun {
    double seconds = 0;
    double longestGapMs = 0;
    size_t stored = 0;
};

// Each next() call fills the page just reached, so these calls must follow the wizard's page
// order: leave the first page, then server and account, then the PST path, then the options with
// conversion off.
WizardRun RunWizard(const std::string& pst) {
    Sim::SimServer sim(Sim::ParseConfigText(kAccounts));
    sim.Start();
    // Installed before any page can raise a message box, and removed at the end so that later code
    // gets real boxes again.
    SetMessageBoxHook([](void*, const std::string&, const std::string&, unsigned type) { return DefaultAnswer(type); });
    Wizard::CPSTWizard wizard(GetImportParams());
    wizard.SetDownloadPagePort(1);
    wizard.show();
    wizard.next();
    Child<QLineEdit>(&wizard, "hostEdit")->setText("127.0.0.1");
    Child<QLineEdit>(&wizard, "portEdit")->setText(QString::number(sim.Port()));
    Child<QLineEdit>(&wizard, "userEdit")->setText("user@example.com");
    Child<QLineEdit>(&wizard, "passwordEdit")->setText("secret");
    wizard.next();
    Child<QLineEdit>(&wizard, "pstEdit")->setText(QString::fromStdString(pst));
    wizard.next();
    Child<QCheckBox>(&wizard, "conversionCheck")->setChecked(false);
    wizard.next();

    WizardRun run;
    QElapsedTimer ticks;
    QTimer timer;
    // Each tick records the time since the previous tick (or since ticks.start) and keeps the
    // largest; an idle loop gives about 10 ms, and a handler that blocks for 200 ms gives about
    // 210.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        run.longestGapMs = std::max(run.longestGapMs, static_cast<double>(ticks.nsecsElapsed()) * 1e-6);
        ticks.restart();
    });
    // Taken before next(), so the time includes whatever next() itself does to start the import.
    const auto start = std::chrono::steady_clock::now();
    wizard.next();  // the status page: the import starts
    // Started only after next() returns, so work done inside next() does not appear as a gap.
    ticks.start();
    timer.start(10);
    // Blocks until some event arrives; the running 10 ms timer ensures it wakes up. There is no
    // time limit.
    while (wizard.currentId() != Wizard::kCompletionPage)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timer.stop();
    // Counted from the simulator's state after the run, so it reports what the server actually
    // received.
    run.stored = sim.State()["accounts"]["user@example.com"]["messages"].size();
    if (wizard.currentId() != Wizard::kCompletionPage) std::fprintf(stderr, "the wizard did not finish\n");
    SetMessageBoxHook(nullptr);
    return run;
}

// Runs the command-line import against its own fresh simulator and private directories. It returns
// wall-clock seconds from before fork to the child's exit, so process start-up is included; the
// stored message count comes back through `stored`.
double RunQvrImport(const std::string& dir, const std::string& pst, size_t& stored) {
    Sim::SimServer sim(Sim::ParseConfigText(kAccounts));
    sim.Start();
    // "" creates `dir` itself before its subdirectories; mkdir errors are ignored.
    for (const char* sub : {"", "/tmp", "/run", "/config"}) mkdir((dir + sub).c_str(), 0700);
    std::string config = dir + "/import.xml";
    // The Import element ties together the account, server, data and options entries by name; the
    // port is the simulator's, and SSL is off.
    std::ofstream(config) << "<QVRImport><Account name='u'><userName>user@example.com</userName>"
                             "<password>secret</password></Account><Server name='s'><serverName>127.0.0.1"
                             "</serverName><port>"
                          << sim.Port() << "</port><sslEnabled>0</sslEnabled></Server><Options name='o'/>"
                          << "<Data name='d'><PST>" << pst
                          << "</PST></Data><Import TargetAccount='u' Server='s' Data='d' Options='o'/></QVRImport>\n";
    // The child gets only this environment, so its temporary, runtime, config and registry files
    // stay under `dir`, apart from the wizard's.
    std::vector<std::string> env = {"TMPDIR=" + dir + "/tmp", "XDG_RUNTIME_DIR=" + dir + "/run",
                                    "XDG_CONFIG_HOME=" + dir + "/config",
                                    "TALVEX_REGISTRY=" + dir + "/config/registry.reg", "PATH=/usr/bin:/bin"};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only stdout is discarded; stderr stays, so the child's errors still show.
        freopen("/dev/null", "w", stdout);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* args[] = {const_cast<char*>(QVR_IMPORT_PATH), const_cast<char*>("-NoPause"), config.data(), nullptr};
        execve(args[0], args, envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stored = sim.State()["accounts"]["user@example.com"]["messages"].size();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "qvr-import failed (%d)\n", status);
    return seconds;
}

}  // namespace

// atoi yields 0 for text that is not a number, which gives an empty PST. The environment and the
// offscreen platform are set before QApplication and the wizard exist, so this process's files go
// under the temporary directory.
int main(int argc, char** argv) {
    const int mails = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char dirTemplate[] = "/tmp/bench-wizard-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    for (const char* sub : {"/tmp", "/run", "/config"}) mkdir((dir + sub).c_str(), 0700);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("TALVEX_REGISTRY", (dir + "/config/registry.reg").c_str(), 1);
    const std::string pst = dir + "/bench.pst";
    if (!WritePst(pst, mails)) return 1;

    QApplication application(argc, argv);
    MessageCatalog::LoadLanguage(0);
    // The wizard is constructed from these global parameters, so they must be set before
    // RunWizard.
    ImportParams& params = GetImportParams();
    params.logDirectory = PrepareLogDirectory();
    params.outlookVersion = 14;
    params.errorThreshold = 0;

    const WizardRun wizard = RunWizard(pst);
    // Closed after the wizard and before the child process starts.
    CloseLogFile();
    size_t cmdStored = 0;
    // A separate subdirectory keeps the child's files apart from those of this process.
    const double cmdSeconds = RunQvrImport(dir + "/qvr", pst, cmdStored);

    std::printf("mails in PST                  : %d\n", mails);
    // Items per second is stored / seconds, e.g. 20000 in 8 s prints 2500.
    std::printf("wizard (status page to end)   : %.2f s, %zu stored (%.0f items/s)\n", wizard.seconds, wizard.stored,
                wizard.stored / wizard.seconds);
    std::printf("wizard event loop             : longest gap between 10 ms ticks %.1f ms\n", wizard.longestGapMs);
    std::printf("qvr-import (whole process)    : %.2f s, %zu stored (%.0f items/s)\n", cmdSeconds, cmdStored,
                cmdStored / cmdSeconds);
    // Above 1 means the wizard was slower: 8 s against 5 s prints 1.60.
    std::printf("ratio wizard / qvr-import     : %.2f\n", wizard.seconds / cmdSeconds);
    // The earlier `return 1` exits leave the directory in place.
    std::filesystem::remove_all(dir);
    return 0;
}
