#include "core/log_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/format.h"

namespace Talvex {
namespace {

// Makes `path` a private directory of ours, or says why it cannot be one.
bool UsablePrivateDirectory(const std::string& path, std::string& why) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Format("%s: %s", path, strerror(errno));
        return false;
    }
    // O_NOFOLLOW|O_DIRECTORY refuses a symlink planted in place of the directory.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = Format("%s: %s", path, errno == ELOOP ? "is a symbolic link" : strerror(errno));
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid != geteuid()) {
        why = Format("%s: belongs to another user", path);
        ok = false;
    } else if (ok && (st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        why = Format("%s: %s", path, strerror(errno));
        ok = false;
    }
    close(fd);
    return ok;
}

}  // namespace

std::string TemporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && t[0] == '/' ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string PrepareLogDirectoryIn(const std::string& parent, std::string* error) {
    std::string base = parent == "/" ? "" : parent;
    std::string first = base + "/" + kLogDirectoryName;
    std::string whyFirst, whySecond;
    if (UsablePrivateDirectory(first, whyFirst)) return first;
    std::string second = first + "-" + std::to_string(geteuid());
    if (UsablePrivateDirectory(second, whySecond)) return second;
    if (error) *error = whyFirst + "; " + whySecond;
    return "";
}

std::string PrepareLogDirectory(std::string* error) { return PrepareLogDirectoryIn(TemporaryDirectory(), error); }

}  // namespace Talvex
