#include "platform/registry/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Talvex::Registry {
namespace {

std::string ErrorText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string Directory(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates every missing directory of `dir`, private to the user.
bool MakeDirectories(const std::string& dir) {
    struct stat st {};
    if (dir.empty() || stat(dir.c_str(), &st) == 0) return true;
    if (!MakeDirectories(Directory(dir))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`: readers see the old file or the new one, never a mix.
std::string ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string dir = Directory(path);
    if (!MakeDirectories(dir)) return ErrorText(dir, errno);
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return ErrorText(tmp, errno);
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return "";
    }
    if (ok) err = errno;
    unlink(tmp.c_str());
    return ErrorText(path, err);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int& err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

std::string SettingsStore::DefaultPath() {
    if (const char* p = std::getenv("TALVEX_REGISTRY"); p && *p) return p;
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
        config = x;
    } else {
        const char* home = std::getenv("HOME");
        config = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return config + "/talvex/registry.reg";
}

ReadResult SettingsStore::Read() const {
    ReadResult r;
    std::string bytes;
    int err = 0;
    if (!ReadWholeFile(path_, bytes, err)) {
        r.state = err == ENOENT || err == ENOTDIR ? FileState::Missing : FileState::Unreadable;
        if (r.state == FileState::Unreadable) r.error = ErrorText(path_, err);
        return r;
    }
    std::string why;
    if (auto data = RegistryData::Parse(bytes, &why)) {
        r.state = FileState::Ok;
        r.data = std::move(*data);
    } else {
        r.state = FileState::Corrupt;
        r.error = path_ + ": " + why;
    }
    return r;
}

namespace {

// Holds an exclusive lock on the directory of the settings file while it
// lives, so that the read-modify-write cycles of two programs of the same
// user (two imports started together) do not overlap and lose each other's
// change. The file itself is replaced by every write and cannot hold a
// lock; the directory stays. Where the directory cannot be opened, the
// write fails later anyway.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& path) {
        if (!MakeDirectories(Directory(path))) return;
        fd_ = open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

WriteResult SettingsStore::Update(const std::function<void(RegistryData&)>& change) {
    // Read-modify-write cycles of this process never overlap, nor those of
    // another process.
    static std::mutex writeMutex;
    std::lock_guard<std::mutex> lock(writeMutex);
    DirectoryLock directoryLock(path_);
    WriteResult w;
    ReadResult current = Read();
    if (current.state == FileState::Unreadable) {
        w.error = current.error;
        return w;
    }
    if (current.state == FileState::Corrupt) {
        // The broken file is kept for whoever wants to repair it by hand.
        std::string bytes;
        int err = 0;
        if (!ReadWholeFile(path_, bytes, err)) {
            w.error = ErrorText(path_, err);
            return w;
        }
        if (std::string e = ReplaceFile(path_ + ".corrupt", bytes); !e.empty()) {
            w.error = e;
            return w;
        }
    }
    RegistryData data = std::move(current.data);
    std::string before = current.state == FileState::Ok ? data.Serialize() : std::string();
    change(data);
    std::string text = data.Serialize();
    if (current.state == FileState::Ok && text == before) {
        w.ok = true;  // nothing changed: the file stays as the administrator wrote it
        return w;
    }
    // Never write what could not be read back (a line break in a name, ...).
    auto check = RegistryData::Parse(text);
    if (!check || check->Serialize() != text) {
        w.error = path_ + ": value cannot be stored in the settings file";
        return w;
    }
    w.error = ReplaceFile(path_, text);
    w.ok = w.error.empty();
    return w;
}

WriteResult SettingsStore::CreateKey(std::string_view key) {
    bool created = false;
    WriteResult w = Update([&](RegistryData& d) { created = d.CreateKey(key); });
    w.keyCreated = w.ok && created;
    return w;
}

WriteResult SettingsStore::SetDword(std::string_view key, std::string_view name, uint32_t value) {
    return Update([&](RegistryData& d) { d.SetDword(key, name, value); });
}

WriteResult SettingsStore::SetString(std::string_view key, std::string_view name, std::string_view value) {
    return Update([&](RegistryData& d) { d.SetString(key, name, value); });
}

}  // namespace Talvex::Registry
