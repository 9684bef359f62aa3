#include "platform/os/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace Talvex::Os {
namespace {

// A process may end between the directory listing and the read; its /proc files then fail
// with ESRCH, which std::ifstream turns into an exception. Such a process simply has no name.
std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::string Argv0Name(const std::string& cmdline) {
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    size_t slash = argv0.find_last_of("/\\");
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

}  // namespace

std::vector<std::string> RunningProcessNames() {
    std::vector<std::string> names;
    DIR* proc = opendir("/proc");
    if (!proc) return names;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::string comm = ReadFile(base + "/comm");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
        if (!comm.empty()) names.push_back(comm);
        std::string argv0 = Argv0Name(ReadFile(base + "/cmdline"));
        if (!argv0.empty() && argv0 != comm) names.push_back(argv0);
    }
    closedir(proc);
    return names;
}

bool IsProcessRunning(std::string_view name) {
    std::string wanted(name);
    for (const std::string& running : RunningProcessNames())
        if (strcasecmp(running.c_str(), wanted.c_str()) == 0) return true;
    return false;
}

}  // namespace Talvex::Os
