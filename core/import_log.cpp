#include "core/import_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "core/log.h"

namespace Talvex {
namespace {

constexpr int kMaxSameSecondLogs = 1000;

std::mutex& CurrentLogLock() {
    static std::mutex lock;
    return lock;
}

// The log OpenImportLog opened last, and the dump folder made for it.
std::string& CurrentLog() {
    static std::string path;
    return path;
}

// Creates `path` only when no file has that name, so the name is ours.
bool Claim(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The first of "name.log", "name-2.log", ... that no earlier run left behind.
std::string ClaimLogPath(const std::string& path) {
    if (Claim(path) || errno != EEXIST) return path;
    const std::string stem = path.substr(0, path.size() - 4);  // without ".log"
    for (int n = 2; n <= kMaxSameSecondLogs; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ".log";
        if (Claim(candidate)) return candidate;
        if (errno != EEXIST) return candidate;
    }
    return path;
}

}  // namespace

std::string OpenImportLog(ImportParams& params) {
    time_t now = time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    std::string path = ClaimLogPath(LogFilePath(params.logDirectory, params.pstPath, lt));
    if (!OpenLogFile(path)) return "";
    params.logFiles.push_back(path);
    std::lock_guard lock(CurrentLogLock());
    CurrentLog() = path;
    return path;
}

std::string DumpDirectory(const ImportParams& params) {
    if (params.logDirectory.empty()) return "";
    std::string log;
    {
        std::lock_guard lock(CurrentLogLock());
        log = CurrentLog();
    }
    const std::string prefix = params.logDirectory + "/";
    const bool inDirectory = log.size() > prefix.size() + 4 && log.compare(0, prefix.size(), prefix) == 0 &&
                             log.find('/', prefix.size()) == std::string::npos;
    if (!inDirectory) return params.logDirectory;
    const std::string folder = log.substr(0, log.size() - 4);  // the log's name without ".log"
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return params.logDirectory;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return params.logDirectory;
    return folder;
}

}  // namespace Talvex
