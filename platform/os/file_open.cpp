#include "platform/os/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Talvex::Os {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a file";
    if (S_ISCHR(mode)) return "is a character device, not a file";
    if (S_ISBLK(mode)) return "is a block device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

int Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return -1;
}

}  // namespace

int OpenRegularFile(const std::string& path, std::string* why) {
    // A device is refused before it is opened: opening some has effects of
    // its own (a tape rewinds, a terminal becomes the controlling one).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(why, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(why, KindOf(st.st_mode));
    // What was checked may have been replaced since: O_NONBLOCK keeps the
    // open of a FIFO from waiting for a writer, and fstat decides.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail(why, std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string text = KindOf(st.st_mode);
        ::close(fd);
        return Fail(why, text);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string ReadKernelFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

bool ProbeRegularFile(const std::string& path, std::string* why) {
    const int fd = OpenRegularFile(path, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int OpenPrivateFile(const std::string& path, int extraFlags) {
    const int access = (extraFlags & O_RDWR) ? O_RDWR : O_WRONLY;
    const int flags = access | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (extraFlags & (O_EXCL | O_APPEND | O_TRUNC));
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return -1;
    // The umask may have taken bits away, and an existing file keeps the mode it had.
    if (::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

FILE* OpenPrivateStream(const std::string& path, const char* mode) {
    const bool read = std::strchr(mode, '+') != nullptr;
    const int fd = OpenPrivateFile(path, O_TRUNC | (read ? O_RDWR : 0));
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

}  // namespace Talvex::Os
