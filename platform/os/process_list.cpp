/*
 * Lists processes by walking the numeric entries of /proc and reading two names for each: the
 * kernel's command name from comm and the base name of argv[0] from cmdline. IsProcessRunning
 * compares one name against that whole list without regard to case, and it rescans /proc on every
 * call.
 */
#include "platform/os/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/os/file_open.h"

namespace Talvex::Os {
namespace {

std::string Argv0Name(const std::string& cmdline) {
    // cmdline holds the arguments separated by NULs, so this keeps argv[0]; with no NUL, find
    // gives npos and the whole text is kept. "C:\App\OUTLOOK.EXE" becomes "OUTLOOK.EXE".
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
        // Only numeric entries are processes; "self" and the other entries are skipped.
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::string comm = ReadKernelFile(base + "/comm");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
        if (!comm.empty()) names.push_back(comm);
        std::string argv0 = Argv0Name(ReadKernelFile(base + "/cmdline"));
        // argv[0] is added only when it differs from comm, so one process usually gives a name
        // only once; an ended process reads as empty and adds nothing.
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
