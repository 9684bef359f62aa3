/*
 * Keeps one exclusive flock on <directory>/<sanitised name>.lock. Acquire opens and locks the file
 * itself, while Adopt takes over a descriptor a parent handed down. Release undoes whichever
 * happened, and adopted_ records which one it was. Both ways call Release first, so one object
 * holds at most one lock.
 */
#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Talvex::Os {
namespace {

std::string SafeFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // '.' is kept only after the first kept byte: ".." becomes "_.", so neither a parent
        // directory nor a hidden file can be named. Each byte of a multi-byte UTF-8 character
        // becomes its own '_'.
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '@' || (c == '.' && !out.empty());
        out += keep ? static_cast<char>(c) : '_';
    }
    // An empty name still gives a file name, "_.lock".
    return out.empty() ? "_" : out;
}

}  // namespace

std::string LockDirectory(const std::string& fallback) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
    return fallback;
}

SingleInstanceLock::~SingleInstanceLock() { Release(); }

bool SingleInstanceLock::Acquire(const std::string& directory, const std::string& name, std::string* error) {
    Release();
    std::string path = directory + "/" + SafeFileName(name) + ".lock";
    // O_NOFOLLOW refuses a symbolic link planted at the lock path.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the holder to exit.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = path + ": " + (errno == EWOULDBLOCK ? "held by another process" : std::strerror(errno));
        close(fd);
        return false;
    }
    fd_ = fd;
    path_ = std::move(path);
    return true;
}

bool SingleInstanceLock::Adopt(int fd, const std::string& directory, const std::string& name, std::string* error) {
    Release();
    std::string path = directory + "/" + SafeFileName(name) + ".lock";
    struct stat held {
    }, file{};
    // lstat does not follow a link, so a link at the path fails S_ISREG; the device and inode must
    // match the descriptor's.
    if (fd < 0 || fstat(fd, &held) != 0 || lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
        if (error) *error = path + ": descriptor " + std::to_string(fd) + " is not open on this lock file";
        return false;
    }
    // A descriptor inherited from the holder shares its open file description, and with it the
    // lock, so this succeeds for a real child.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = path + ": " + (errno == EWOULDBLOCK ? "held by another process" : std::strerror(errno));
        return false;
    }
    // The adopted descriptor is not passed on across a further exec.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    adopted_ = true;
    path_ = std::move(path);
    return true;
}

void SingleInstanceLock::Release() {
    if (fd_ < 0) return;
    if (adopted_) {
        close(fd_);
        fd_ = -1;
        adopted_ = false;
        return;
    }
    // The file stays: removing it would let a third instance lock a fresh
    // file while a second one still waits on the old one.
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

}  // namespace Talvex::Os
