#include "qvr_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace Talvex::E2E {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    for (const char* sub : {"tmp", "run", "config"}) fs::create_directory(Root() + "/" + sub);
    fs::permissions(Root() + "/run", fs::perms::owner_all, fs::perm_options::replace);
}

std::vector<std::string> Sandbox::LogDirectoryFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Root() + "/tmp/RIDORIImportWizard", ec))
        files.push_back(entry.path().string());
    return files;
}

std::string Sandbox::CommandLineLog() const {
    for (const std::string& file : LogDirectoryFiles())
        if (fs::path(file).filename().string().rfind("ZudIdezadIzu__", 0) == 0) return file;
    return "";
}

std::vector<std::string> Sandbox::Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("TALVEX_REGISTRY=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("TMPDIR=" + Root() + "/tmp");
    env.push_back("XDG_RUNTIME_DIR=" + Root() + "/run");
    env.push_back("XDG_CONFIG_HOME=" + Root() + "/config");
    env.push_back("TALVEX_REGISTRY=" + Root() + "/config/registry.reg");
    return env;
}

namespace {

int Spawn(const Sandbox& sandbox, const std::vector<std::string>& arguments, const std::string& workingDirectory) {
    std::vector<std::string> env = sandbox.Environment();
    std::string outputPath = sandbox.Root() + "/output.txt";
    pid_t pid = fork();
    if (pid != 0) return pid;
    int in = open("/dev/null", O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(QVR_IMPORT_PATH)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(QVR_IMPORT_PATH, argv.data(), envp.data());
    _exit(127);
}

}  // namespace

int StartQvrImport(const Sandbox& sandbox, const std::vector<std::string>& arguments) {
    return Spawn(sandbox, arguments, "");
}

RunResult WaitQvrImport(int pid, const Sandbox& sandbox) {
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.output = ReadFile(sandbox.Root() + "/output.txt");
    return result;
}

RunResult RunQvrImport(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                       const std::string& workingDirectory) {
    return WaitQvrImport(Spawn(sandbox, arguments, workingDirectory), sandbox);
}

}  // namespace Talvex::E2E
