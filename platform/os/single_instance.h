// One running instance per user: an exclusive flock on a lock file named
// after the instance name. The kernel drops the lock when the process dies,
// so a crashed instance never blocks the next start.
#pragma once

#include <string>

namespace Talvex::Os {

// $XDG_RUNTIME_DIR when it names an existing absolute directory, else `fallback`.
std::string LockDirectory(const std::string& fallback);

class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes <directory>/<name>.lock without waiting. False when another
    // holder has it or the file cannot be opened (the reason in `error`).
    // Every byte of `name` outside [A-Za-z0-9_.@-] is written as '_' so the
    // name cannot leave the directory.
    bool Acquire(const std::string& directory, const std::string& name, std::string* error = nullptr);
    void Release();
    bool Held() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace Talvex::Os
