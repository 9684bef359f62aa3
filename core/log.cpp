#include "core/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace Talvex {
namespace {

// A line is limited to 6,144 characters in all (prefix, message, final line feed).
constexpr size_t kLineLimit = 6144;

std::mutex& LogLock() {
    static std::mutex m;
    return m;
}
FILE*& Sink() {
    static FILE* f = nullptr;
    return f;
}

// Cuts at a character boundary so an over-long line never ends in half a UTF-8 sequence.
void CutUtf8(std::string& s, size_t limit) {
    if (s.size() <= limit) return;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

}  // namespace

void LogText(std::string_view message) {
    std::lock_guard<std::mutex> lock(LogLock());
    FILE* f = Sink();
    if (!f) return;
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    long tid = static_cast<long>(syscall(SYS_gettid));
    std::string line = Format("%02d-%02d-%d %02d:%02d:%02d [%3d]: ", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
                              lt.tm_hour, lt.tm_min, lt.tm_sec, tid);
    line.append(message);
    CutUtf8(line, kLineLimit - 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' || line.back() == '\r' ||
                             line.back() == '\v' || line.back() == '\f'))
        line.pop_back();
    line += '\n';
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
}

bool OpenLogFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(LogLock());
    if (Sink()) {
        fclose(Sink());
        Sink() = nullptr;
    }
    Sink() = fopen(path.c_str(), "w+e");
    return Sink() != nullptr;
}

void CloseLogFile() {
    std::lock_guard<std::mutex> lock(LogLock());
    if (Sink()) {
        fclose(Sink());
        Sink() = nullptr;
    }
}

bool IsLogOpen() {
    std::lock_guard<std::mutex> lock(LogLock());
    return Sink() != nullptr;
}

}  // namespace Talvex
