// One running instance per user: an exclusive flock on a lock file named
// after the instance name. The kernel drops the lock when the process dies,
// so a crashed instance never blocks the next start. A helper process the
// instance starts runs under its lock by adopting the descriptor it inherits.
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
    // Runs under a lock a parent holds and handed down as descriptor `fd`:
    // `fd` must be open on <directory>/<name>.lock itself, and the lock must
    // be taken on it without waiting. A descriptor inherited from the holder
    // shares its lock, so that succeeds; any other open of the file succeeds
    // only while nobody holds the lock, so a process started by hand with a
    // made-up descriptor never runs beside an unrelated instance. Releasing
    // an adopted lock only closes the descriptor: unlocking it would unlock
    // the parent too.
    bool Adopt(int fd, const std::string& directory, const std::string& name, std::string* error = nullptr);
    void Release();
    bool Held() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // The descriptor holding the lock (-1 when none), for a helper process to adopt.
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    bool adopted_ = false;
    std::string path_;
};

}  // namespace Talvex::Os
