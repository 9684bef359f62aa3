/*
 * Writes messages to one shared log file under a single mutex, each as a time-stamped line, while
 * a thread with a LogHold collects its raw messages instead. gLogOpen mirrors whether the file is
 * open, so LogAcceptsLines can check without the lock. The line prefix is cached across calls made
 * in the same second by the same thread.
 */
#include "core/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "core/utf16.h"
#include "platform/os/file_open.h"

namespace Talvex {
namespace {

std::atomic<bool> gLogOpen{false};

std::mutex& LogLock() {
    static std::mutex m;
    return m;
}
FILE*& Sink() {
    static FILE* f = nullptr;
    return f;
}

bool IsTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void CloseSinkLocked() {
    if (Sink()) {
        fclose(Sink());
        Sink() = nullptr;
        gLogOpen = false;
    }
}

}  // namespace

namespace {

std::string LinePrefix(const std::tm& lt, long threadId) {
    return Format("%02d-%02d-%d %02d:%02d:%02d [%3d]: ", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900, lt.tm_hour,
                  lt.tm_min, lt.tm_sec, threadId);
}

std::string LineOf(std::string line, std::string_view message) {
    line.append(message);
    // Cut to one unit below the limit so the line feed fits; trailing blanks are trimmed after the
    // cut, so the line can end shorter.
    line = CutToUtf16Units(line, kLogLineLimit - 1);
    while (!line.empty() && IsTrailingSpace(line.back())) line.pop_back();
    line += '\n';
    return line;
}

// An import writes several lines per item; the prefix only changes with the
// second or the thread, so it is formatted once for each.
const std::string& CachedPrefixLocked(time_t now, long threadId) {
    // These statics are only touched under LogLock, which LogText holds around the call.
    static time_t second = -1;
    static long thread = -1;
    static std::string prefix;
    if (now != second || threadId != thread) {
        std::tm lt{};
        localtime_r(&now, &lt);
        prefix = LinePrefix(lt, threadId);
        second = now;
        thread = threadId;
    }
    return prefix;
}

thread_local LogHold* tHold = nullptr;

long ThreadId() {
    static thread_local const long id = static_cast<long>(syscall(SYS_gettid));
    return id;
}

}  // namespace

std::string ComposeLogLine(std::string_view message, const std::tm& lt, long threadId) {
    return LineOf(LinePrefix(lt, threadId), message);
}

// Holds nest per thread: each new one hides the previous and its destructor restores it, so they
// must end in reverse order of creation.
LogHold::LogHold() : previous_(tHold) { tHold = this; }

LogHold::~LogHold() { tHold = previous_; }

void LogText(std::string_view message) {
    // Held messages are kept raw, without prefix or trimming, and are kept even while no file is
    // open.
    if (tHold) {
        tHold->Keep(message);
        return;
    }
    std::lock_guard<std::mutex> lock(LogLock());
    FILE* f = Sink();
    if (!f) return;
    const std::string line = LineOf(CachedPrefixLocked(time(nullptr), ThreadId()), message);
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
}

bool OpenLogFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(LogLock());
    // The old sink closes first, so a failed open leaves no sink and LogAcceptsLines false.
    CloseSinkLocked();
    // The log names accounts and folders: its owner's alone, whatever the umask.
    Sink() = Os::OpenPrivateStream(path, "w+");
    gLogOpen = Sink() != nullptr;
    return Sink() != nullptr;
}

std::string CurrentExceptionText() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return {};
    try {
        // Rethrowing is the only way to inspect an exception_ptr; outside a handler there is none
        // and the text is empty.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

void CloseLogFile() {
    std::lock_guard<std::mutex> lock(LogLock());
    CloseSinkLocked();
}

bool LogAcceptsLines() { return gLogOpen.load(std::memory_order_relaxed); }

bool IsLogOpen() {
    std::lock_guard<std::mutex> lock(LogLock());
    return Sink() != nullptr;
}

std::string PstBaseName(std::string_view pstPath) {
    size_t slash = pstPath.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? pstPath : pstPath.substr(slash + 1);
    // The dot is sought in the file name only: "/a/b.d/mail.old.pst" gives "mail.old",
    // "/a/b.d/mail" gives "mail".
    size_t dot = name.find_last_of('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string LogFilePath(std::string_view logDirectory, std::string_view pstPath, const std::tm& lt) {
    // Unlike the line prefix, the date runs month, day, year.
    return std::string(logDirectory) + Format("/ZudIdezadIzu_%s_%02d%02d%d_%02d%02d%02d.log", PstBaseName(pstPath),
                                              lt.tm_mon + 1, lt.tm_mday, lt.tm_year + 1900, lt.tm_hour, lt.tm_min,
                                              lt.tm_sec);
}

}  // namespace Talvex
