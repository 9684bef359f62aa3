/*
 * Finds a lasting, private place for logs and moves old progress logs into it. StateHome resolves
 * the base and MakeParents creates the path to it. PrepareLogDirectoryIn then picks the first of
 * talvex and talvex-<uid> that passes the ownership and mode checks. MoveOldProgressLogs carries
 * the *.status files of the old directories under the temporary directory into it. The checks look
 * at the object itself, through lstat, O_NOFOLLOW and fstat on the open descriptor, and failures
 * come back as text for the caller to show.
 */
#include "core/log_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/format.h"

namespace Talvex {
namespace {

constexpr const char* kProgressLogSuffix = ".status";

// Makes `path` a private directory of ours, or says why it cannot be one.
bool UsablePrivateDirectory(const std::string& path, std::string& why) {
    // An existing entry is not an error here; what it is gets checked below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Format("%s: %s", path, strerror(errno));
        return false;
    }
    // O_NOFOLLOW|O_DIRECTORY refuses a symlink planted in place of the directory.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW a symbolic link fails with ELOOP, and a regular file fails through
        // O_DIRECTORY.
        why = Format("%s: %s", path, errno == ELOOP ? "is a symbolic link" : strerror(errno));
        return false;
    }
    struct stat st {};
    // fstat on the descriptor checks the very object opened, not whatever the name points to by
    // now.
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Another user's directory is refused; our own with group or other bits set is narrowed to
    // 0700 through the descriptor instead.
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

// mkdir -p with mode 0700 for every directory made; existing ones are left as they are.
bool MakeParents(const std::string& path, std::string& why) {
    // Starts past the leading slash: for "/home/u/.local/state" it makes "/home", "/home/u",
    // "/home/u/.local", then the whole path, and stops after the pass where no slash is left.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            why = Format("%s: %s", prefix, strerror(errno));
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// A directory or regular file that is ours and not a symbolic link.
bool OwnedBy(const std::string& path, bool directory) {
    struct stat st {};
    // lstat reports a symbolic link as a link, so neither S_ISDIR nor S_ISREG accepts one.
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Copies `from` to `to` (created 0600, never over an existing file) and
// makes it durable before the caller deletes the original.
bool CopyFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Short writes are continued from where they stopped; a write of zero bytes ends the copy
        // as a failure.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    // fsync runs before close, so the copy is on disk before the original is unlinked; any failure
    // removes the copy.
    if (out >= 0) ok = fsync(out) == 0 && close(out) == 0 && ok;
    close(in);
    if (!ok && out >= 0) unlink(to.c_str());
    return ok;
}

// Moves one file; across file systems (a tmpfs /tmp, a home on disk) by copying.
bool MoveFile(const std::string& from, const std::string& to, const std::string& directory) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    // Copied under a name no reader looks for, then renamed into place, so a
    // half-copied file never passes for a progress log.
    const std::string partial = directory + "/.moving-" + std::to_string(getpid());
    // The process id keeps concurrent runs apart; a leftover from an earlier process with the same
    // id is removed first.
    unlink(partial.c_str());
    if (!CopyFile(from, partial)) return false;
    if (rename(partial.c_str(), to.c_str()) != 0) {
        unlink(partial.c_str());
        return false;
    }
    unlink(from.c_str());  // should it stay, the next run finds the moved copy and leaves it be
    return true;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // Strictly longer: a file named just ".status" does not count.
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

std::string TemporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored; trailing slashes go, but "/" stays: "/var/tmp//"
    // gives "/var/tmp".
    std::string dir = t && t[0] == '/' ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string StateHome() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string dir;
    if (state && state[0] == '/') {
        dir = state;
    } else {
        const char* home = std::getenv("HOME");
        std::string base = home && home[0] == '/' ? home : "";
        if (base.empty())
            if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') base = pw->pw_dir;
        if (base.empty()) return "";
        dir = base + "/.local/state";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string PrepareLogDirectoryIn(const std::string& parent, std::string* error) {
    // Parent "/" becomes "" so the result is "/talvex", not "//talvex".
    std::string base = parent == "/" ? "" : parent;
    std::string first = base + "/" + kStateDirectoryName;
    std::string whyFirst, whySecond;
    if (UsablePrivateDirectory(first, whyFirst)) return first;
    std::string second = first + "-" + std::to_string(geteuid());
    if (UsablePrivateDirectory(second, whySecond)) return second;
    if (error) *error = whyFirst + "; " + whySecond;
    return "";
}

std::string PrepareLogDirectory(std::string* error, std::vector<std::string>* notes) {
    const std::string home = StateHome();
    std::string why;
    if (home.empty()) {
        if (error) *error = "no state directory: neither XDG_STATE_HOME nor HOME names one";
        return "";
    }
    if (!MakeParents(home, why)) {
        if (error) *error = why;
        return "";
    }
    std::string directory = PrepareLogDirectoryIn(home, error);
    if (directory.empty()) return "";
    // Old logs move only after the new directory is known to be usable; notes are appended to what
    // the caller already holds.
    std::vector<std::string> moved = MoveOldProgressLogs(TemporaryDirectory(), directory);
    if (notes) notes->insert(notes->end(), moved.begin(), moved.end());
    return directory;
}

std::vector<std::string> MoveOldProgressLogs(const std::string& oldParent, const std::string& directory) {
    std::vector<std::string> notes;
    const std::string oldBase = (oldParent == "/" ? "" : oldParent) + "/" + kOldLogDirectoryName;
    for (const std::string& old : {oldBase, oldBase + "-" + std::to_string(geteuid())}) {
        // Skips the destination itself and any old directory that is a link or not ours.
        if (old == directory || !OwnedBy(old, true)) continue;
        DIR* dir = opendir(old.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir))
            if (EndsWith(entry->d_name, kProgressLogSuffix)) names.push_back(entry->d_name);
        closedir(dir);
        // Names are gathered and the listing closed before anything moves, and sorted so the notes
        // come in name order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string from = old + "/" + name, to = directory + "/" + name;
            if (!OwnedBy(from, false)) continue;
            struct stat st {};
            // Any entry of that name, even a link, counts as present and is left alone.
            if (lstat(to.c_str(), &st) == 0) {
                notes.push_back(
                    Format("Progress log %s: kept the one in %s; the older one stays in %s", name, directory, old));
            } else if (MoveFile(from, to, directory)) {
                // A renamed file keeps its old mode, so it is made private here.
                chmod(to.c_str(), 0600);
                notes.push_back(Format("Progress log %s moved from %s to %s", name, old, directory));
            } else {
                notes.push_back(Format("Progress log %s could not be moved from %s: %s", name, old, strerror(errno)));
            }
        }
    }
    return notes;
}

}  // namespace Talvex
