/*
 * Starts the simulator binary as a child process for a test and stops it afterwards. The
 * constructor writes the JSON configuration to a temporary file, forks and execs the binary on
 * port 0, then blocks until the child's first stdout line reports its port. State asks that port
 * over HTTP, and the destructor terminates and reaps the child and deletes the file.
 */
#include "sim_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace Talvex::Rpc::Testing {

std::string SimProcess::Binary() { return std::string(TALVEX_BINARY_DIR) + "/bin/talvex-sim"; }

SimProcess::SimProcess(const nlohmann::json& config, const std::vector<std::string>& flags) {
    // mkstemp fills in the XXXXXX and creates the file so the name is unique; only the name is
    // kept, and ofstream reopens the file to write the JSON.
    char path[] = "/tmp/rpc-sim-config-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("cannot create the simulator configuration");
    close(fd);
    configPath_ = path;
    std::ofstream(configPath_) << config.dump();

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // With port 0 the simulator picks a free port and prints it.
    std::vector<std::string> args = {Binary(), "--config", configPath_, "--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Closing the parent's copy of the write end lets read return 0 if the child exits before
    // printing a newline.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        throw std::runtime_error("the simulator did not start: '" + line + "'");
    }
    port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so no zombie outlives the test.
        waitpid(pid_, &status, 0);
    }
    if (!configPath_.empty()) std::remove(configPath_.c_str());
}

nlohmann::json SimProcess::State() const {
    httplib::Client client("127.0.0.1", port_);
    auto result = client.Get("/sim/state");
    if (!result || result->status != 200) throw std::runtime_error("GET /sim/state failed");
    return nlohmann::json::parse(result->body);
}

nlohmann::json BasicConfig() {
    return {{"version", "8.0.5_GA_5839"},
            {"domains", {{{"name", "example.com"}, {"publicServiceHostname", "mail.example.com"}}}},
            {"accounts",
             {{{"name", "user@example.com"},
               {"password", "secret"},
               {"admin", false},
               {"domainAdmin", false},
               {"quota", 0},
               {"used", 0}},
              {{"name", "admin@example.com"}, {"password", "adminpw"}, {"admin", true}}}}};
}

}  // namespace Talvex::Rpc::Testing
