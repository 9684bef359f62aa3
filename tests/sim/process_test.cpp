// The talvex-sim program: start with --port 0, flags, dump, signals.
#include "tests/sim/sim_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace SimTest {
namespace {

// Returns the file's bytes unchanged, binary mode keeping CR and LF as they are.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SimProcess {
public:
    // Forks and runs the program in the child with stdout and stderr both sent into one pipe, so
    // Line sees error messages as well as normal output.
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            std::vector<char*> argv;
            // execv takes non-const char pointers, so the path is kept in a mutable string.
            static std::string binary = TALVEX_BINARY_DIR "/bin/talvex-sim";
            argv.push_back(binary.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            // Reached only if execv fails; the child leaves with 127 and without running the
            // parent's cleanup.
            _exit(127);
        }
        // The parent drops its write end so the read end reports end of file once the child exits,
        // which makes Line return an empty string instead of blocking.
        close(out[1]);
        output_ = fdopen(out[0], "r");
    }
    // A process nobody waited for is killed and reaped, so a failed test leaves no program running
    // behind it.
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) fclose(output_);
    }
    // Reads one line of at most 511 bytes and strips its newline; it returns an empty string at
    // end of output.
    std::string Line() {
        char buffer[512] = {};
        if (!fgets(buffer, sizeof buffer, output_)) return "";
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    int Stop(int signal) {
        kill(pid_, signal);
        return Wait();
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        // The exit code when the program returned normally; -1 when a signal ended it, so a test
        // expecting 0 fails if the signal handler did not stop it cleanly.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    bool exited_ = false;
};

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/sim-proc-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, creating a fresh directory for each test.
        dir = mkdtemp(dirTemplate);
        configPath = dir + "/sim.json";
        std::ofstream(configPath) << BaseConfig();
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir, configPath;
};

int PortFrom(const std::string& line) {
    const std::string prefix = "listening on 127.0.0.1:";
    // rfind from position 0 matches only at the start, so any other first line yields -1 and the
    // port assertions fail.
    if (line.rfind(prefix, 0) != 0) return -1;
    return std::stoi(line.substr(prefix.size()));
}

TEST_F(ProcessTest, PrintsPortServesDumpsAndStopsOnSigterm) {
    const std::string dumpDir = dir + "/dump";
    // Port 0 leaves the choice to the system, and the program prints the chosen port as its first
    // line. The fail marker makes a folder named NOPE fail with that fault code.
    SimProcess sim({"--config", configPath, "--port", "0", "--dump", dumpDir, "--fail-marker", "NOPE=mail.INVALID_NAME",
                    "--fail-batch-every", "5"});
    const int port = PortFrom(sim.Line());
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    auto auth =
        client.Post("/service/soap/",
                    Envelope("<AuthRequest xmlns=\"urn:talvexAccount\"><account by=\"name\">user@example.com</account>"
                             "<password>secret</password></AuthRequest>"),
                    "application/soap+xml");
    ASSERT_TRUE(auth);
    const std::string token = Reply(auth->status, auth->body).Text("//account:authToken");
    const std::string mime = "Subject: dumped\r\n\r\nbody\r\n";
    auto up = client.Post("/service/upload?fmt=raw", {{"Cookie", "TX_AUTH_TOKEN=" + token}},
                          MultipartBody(kClientBoundary, mime),
                          std::string("multipart/form-data; boundary=") + kClientBoundary);
    ASSERT_TRUE(up);
    // The upload answer has the form 200,'null','ID'; dropping the 12-byte prefix and the closing
    // quote leaves the attachment id.
    const std::string aid = up->body.substr(12, up->body.size() - 13);
    auto add = client.Post(
        "/service/soap/",
        Envelope("<AddMsgRequest xmlns=\"urn:talvexMail\"><m aid=\"" + aid + "\" l=\"2\"/></AddMsgRequest>", token),
        "application/soap+xml");
    ASSERT_TRUE(add);
    const std::string id = Reply(add->status, add->body).Attr("//mail:m", "id");
    ASSERT_FALSE(id.empty()) << add->body;
    auto marked = client.Post(
        "/service/soap/",
        Envelope("<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder name=\"NOPE\" l=\"1\"/></CreateFolderRequest>",
                 token),
        "application/soap+xml");
    EXPECT_EQ(Reply(marked->status, marked->body).FaultCode(), "mail.INVALID_NAME");

    auto state = client.Get("/sim/state");
    ASSERT_TRUE(state);
    const nlohmann::json json = nlohmann::json::parse(state->body);
    // The message was added with l="2", so the state must show folder 2 for it.
    EXPECT_EQ(json["accounts"]["user@example.com"]["messages"][0]["folder"], 2);
    EXPECT_EQ(json["counters"]["upload"]["requests"], 1);

    auto dump = client.Post("/sim/dump", "", "text/plain");
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->status, 200);
    EXPECT_EQ(ReadFile(dumpDir + "/user@example.com/" + id + ".eml"), mime);
    // Deleting the state file here means it can exist after SIGTERM only if shutdown wrote it
    // again.
    std::remove((dumpDir + "/state.json").c_str());

    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    // The dump is written again at shutdown.
    const nlohmann::json dumped = nlohmann::json::parse(ReadFile(dumpDir + "/state.json"));
    EXPECT_EQ(dumped["accounts"]["user@example.com"]["messages"].size(), 1u);
}

TEST_F(ProcessTest, StopsOnSigintAndRefusesBadStarts) {
    SimProcess sim({"--config", configPath, "--port", "0"});
    ASSERT_GT(PortFrom(sim.Line()), 0);
    EXPECT_EQ(sim.Stop(SIGINT), 0);

    // The key failBatchEvry is deliberately misspelled so that the unknown-key check is reached.
    std::ofstream(dir + "/bad.json") << "{\"accounts\": [{\"name\": \"a@b\"}], \"faults\": {\"failBatchEvry\": 2}}";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--config", dir + "/bad.json"}, "unknown key \"failBatchEvry\""},
        {{"--config", dir + "/missing.json"}, "cannot read config file"},
        {{"--port", "0"}, "--config FILE is required"},
        {{"--config", configPath, "--tls-cert", "/nonexistent.pem"}, "--tls-cert and --tls-key go together"},
        {{"--config", configPath, "--delay-ms", "soon"}, "not a number"},
    };
    for (const Case& c : cases) {
        SimProcess bad(c.args);
        // Each refused start must print its message on the first output line and exit with status
        // 2.
        EXPECT_NE(bad.Line().find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(bad.Wait(), 2) << c.message;
    }
}

}  // namespace
}  // namespace SimTest
