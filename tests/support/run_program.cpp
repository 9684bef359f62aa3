/*
 * Runs a program by path with posix_spawn and waits for it to end. Its standard input comes from
 * /dev/null, and its standard output and error go to two files in a fresh TempDir. The environment
 * is this process's own, with any entry an extra entry names dropped and the extras appended.
 * After waitpid both files are read back into ProgramResult, and TempDir then removes them.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace Talvex::TestSupport {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
    ProgramResult result;
    TempDir dir;
    const std::string outPath = dir.Path() + "/out", errPath = dir.Path() + "/err";

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The name keeps its '=', so "HOME=/x" yields "HOME=". An extra "HOMEDIR=..." therefore
        // does not replace it, while "HOME=/tmp" does.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnvironment) replaced |= extra.compare(0, name.size(), name) == 0;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    // The pointers refer into the local string vectors, which must outlive posix_spawn. argv is
    // copied because data() on a const string gives const chars.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args), envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be a path.
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    // The wait is retried when a signal interrupts it, so the status always belongs to the ended
    // child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

}  // namespace Talvex::TestSupport
