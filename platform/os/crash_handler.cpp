/*
 * Writes a crash dump file when a fatal signal arrives or an uncaught exception ends the process.
 * It then hands a CrashReport to an optional callback and ends the process with the same signal.
 * InstallCrashHandler must run first: it fills g_state, warms up backtrace, sets an alternate
 * stack and installs OnSignal and OnTerminate. Both handlers take the re-entrant dump lock and
 * never release it, so any other crashing thread spins until the first has reported and died. The
 * dump is built from fixed buffers and raw system calls.
 */
#include "platform/os/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/os/civil_date.h"

namespace Talvex::Os {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr size_t kPathMax = 4096;
constexpr size_t kRemembered = 32;
constexpr unsigned kCallbackSeconds = 5;

// An empty directory means no dump is written. addresses and signals each remember up to
// kRemembered written dumps.
struct HandlerState {
    char directory[kPathMax] = {};
    long utcOffsetSeconds = 0;  // local time = UTC + offset, taken at installation
    CrashCallback callback = nullptr;
    std::atomic<long> owner{0};  // thread holding the dump lock
    int depth = 0;               // re-entry by the owning thread
    const void* addresses[kRemembered] = {};
    size_t addressCount = 0;
    int signals[kRemembered] = {};
    size_t signalCount = 0;
};

HandlerState g_state;

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// The dump lock, re-entrant for its owner (a second signal raised while the
// first is handled must not deadlock the thread against itself).
void Lock() {
    long self = ThreadId();
    // A thread that already owns the lock only deepens it; any other thread spins, swapping 0
    // (free) for its own thread id.
    if (g_state.owner.load() == self) {
        ++g_state.depth;
        return;
    }
    long expected = 0;
    while (!g_state.owner.compare_exchange_weak(expected, self)) {
        // A failed exchange stores the current owner in expected, so it is reset to 0 before the
        // next try.
        expected = 0;
        sched_yield();
    }
    g_state.depth = 1;
}

void Unlock() {
    // The owner is cleared only when the outermost Lock is undone.
    if (--g_state.depth == 0) g_state.owner.store(0);
}

// Small async-signal-safe text builders.
struct Buffer {
    char data[512];
    size_t size = 0;
    void Add(const char* text) {
        while (*text && size < sizeof data) data[size++] = *text++;
    }
    // Digits are made least significant first and copied out reversed. width pads with leading
    // zeros, so 7 with width 2 gives "07". Bytes past 512 are dropped.
    void AddUnsigned(uint64_t value, int base = 10, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && n < 24);
        while (n < width && n < 24) digits[n++] = '0';
        while (n > 0 && size < sizeof data) data[size++] = digits[--n];
    }
    void AddHex(const void* p) {
        Add("0x");
        AddUnsigned(reinterpret_cast<uintptr_t>(p), 16);
    }
};

// Retries on EINTR and carries on after short writes; any other error, or a write of zero bytes,
// drops the rest.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteBuffer(int fd, const Buffer& b) { WriteAll(fd, b.data, b.size); }

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

// <directory>/TalvexCore_MMDDYYYY_HHMMSS.dmp without localtime (which takes a lock).
bool BuildDumpPath(char* out, size_t capacity) {
    long seconds = static_cast<long>(time(nullptr)) + g_state.utcOffsetSeconds;
    // Floor division keeps times before 1970 right: -1 second gives day -1, 86399 seconds into it.
    long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long inDay = seconds - days * 86400;
    const CivilDate date = CivilFromDays(days);
    Buffer name;
    name.Add(g_state.directory);
    name.Add("/TalvexCore_");
    name.AddUnsigned(date.month, 10, 2);
    name.AddUnsigned(date.day, 10, 2);
    name.AddUnsigned(static_cast<uint64_t>(date.year));
    name.Add("_");
    name.AddUnsigned(static_cast<uint64_t>(inDay / 3600), 10, 2);
    name.AddUnsigned(static_cast<uint64_t>(inDay / 60 % 60), 10, 2);
    name.AddUnsigned(static_cast<uint64_t>(inDay % 60), 10, 2);
    name.Add(".dmp");
    // A path that would fill either buffer is refused rather than cut short.
    if (name.size >= capacity || name.size >= sizeof name.data) return false;
    std::memcpy(out, name.data, name.size);
    out[name.size] = '\0';
    return true;
}

template <class T>
bool Contains(const T* items, size_t count, T value) {
    for (size_t i = 0; i < count; ++i)
        if (items[i] == value) return true;
    return false;
}

void CopyMemoryMap(int fd) {
    // The mappings are copied as raw bytes, so the dump shows where the backtrace's addresses lie.
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(maps, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        WriteAll(fd, chunk, static_cast<size_t>(n));
    }
    close(maps);
}

void WriteDumpBody(int fd, int signal, const void* address, const char* reason) {
    Buffer head;
    head.Add("TalvexCore crash dump\nsignal: ");
    head.AddUnsigned(static_cast<uint64_t>(signal));
    head.Add(" (");
    head.Add(SignalName(signal));
    head.Add(")\nfault address: ");
    head.AddHex(address);
    head.Add("\npid: ");
    head.AddUnsigned(static_cast<uint64_t>(getpid()));
    head.Add("\nthread: ");
    head.AddUnsigned(static_cast<uint64_t>(ThreadId()));
    head.Add("\n");
    WriteBuffer(fd, head);
    if (reason && *reason) {
        WriteAll(fd, "reason: ", 8);
        WriteAll(fd, reason, std::strlen(reason));
        WriteAll(fd, "\n", 1);
    }
    WriteAll(fd, "backtrace:\n", 11);
    void* frames[128];
    int count = backtrace(frames, 128);
    // backtrace_symbols_fd writes straight to the file and, unlike backtrace_symbols, needs no
    // malloc.
    backtrace_symbols_fd(frames, count, fd);
    WriteAll(fd, "memory map:\n", 12);
    CopyMemoryMap(fd);
}

void Report(int signal, const void* address, const char* reason) {
    char path[kPathMax];
    path[0] = '\0';
    CrashReport report;
    report.signal = signal;
    report.address = address;
    report.reason = reason ? reason : "";
    // The caller already holds the lock, so WriteCrashDump only deepens it. dumpPath stays empty
    // unless the file was written.
    report.outcome = WriteCrashDump(signal, address, reason, path, sizeof path);
    report.dumpPath = report.outcome == DumpOutcome::Written ? path : "";
    if (!g_state.callback) return;
    // The callback logs and prints, which takes locks the crashed thread may
    // hold: should it hang, the alarm still ends the process.
    alarm(kCallbackSeconds);
    g_state.callback(report);
    alarm(0);
}

// Ends the process with `signal` as the cause, whatever handler is installed.
[[noreturn]] void Die(int signal) {
    // Restoring SIG_DFL and unblocking the signal, which stays blocked while its own handler runs,
    // lets raise end the process with it. _exit covers a raise that returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

const void* ProgramCounter(void* context) {
#if defined(__x86_64__)
    // The program counter is read from the saved registers. On other architectures, or with no
    // context, OnSignal falls back to si_addr.
    if (context) return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context) return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    return nullptr;
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    const void* address = ProgramCounter(context);
    if (!address && info) address = info->si_addr;
    Lock();
    Report(signal, address, "");
    Die(signal);
}

// Each thread gets its own copy, so threads terminating together do not overwrite each other's
// text before the lock.
thread_local char t_reason[1024];

void OnTerminate() {
    // The text of the exception that was not caught, when there is one.
    std::strcpy(t_reason, "std::terminate");
    // Rethrowing the current exception lets the catch clauses reach what() when it derives from
    // std::exception.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::snprintf(t_reason, sizeof t_reason, "uncaught exception: %s", e.what());
        } catch (...) {
            std::strcpy(t_reason, "uncaught exception of unknown type");
        }
    }
    Lock();
    Report(SIGABRT, __builtin_return_address(0), t_reason);
    Die(SIGABRT);
}

}  // namespace

std::string CrashDumpFileName(const std::tm& t) {
    char name[64];
    std::snprintf(name, sizeof name, "TalvexCore_%02d%02d%d_%02d%02d%02d.dmp", t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

DumpOutcome WriteCrashDump(int signal, const void* address, const char* reason, char* pathOut, size_t pathCapacity) {
    Lock();
    DumpOutcome outcome = DumpOutcome::Failed;
    char path[kPathMax];
    // A dump counts as already written when its address and its signal are each found, the two
    // lists checked separately.
    if (Contains(g_state.addresses, g_state.addressCount, address) &&
        Contains(g_state.signals, g_state.signalCount, signal)) {
        outcome = DumpOutcome::AlreadyWritten;
    } else if (g_state.directory[0] != '\0' && BuildDumpPath(path, sizeof path)) {
        // O_NOFOLLOW refuses a symbolic link at the final path, and 0600 keeps the dump to its
        // owner.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            WriteDumpBody(fd, signal, address, reason);
            // EINVAL from fsync counts as success. A failed sync or close deletes the partial
            // file, and the outcome stays Failed.
            bool ok = fsync(fd) == 0 || errno == EINVAL;
            if (close(fd) != 0) ok = false;
            if (ok) {
                outcome = DumpOutcome::Written;
                // Once a list holds kRemembered entries, it stops growing.
                if (g_state.addressCount < kRemembered) g_state.addresses[g_state.addressCount++] = address;
                if (g_state.signalCount < kRemembered) g_state.signals[g_state.signalCount++] = signal;
                size_t len = std::strlen(path);
                if (pathOut && len < pathCapacity) std::memcpy(pathOut, path, len + 1);
            } else {
                unlink(path);
            }
        }
    }
    Unlock();
    return outcome;
}

void InstallCrashHandler(const std::string& dumpDirectory, CrashCallback callback) {
    Lock();
    // A longer directory is cut to fit and always terminated.
    std::snprintf(g_state.directory, sizeof g_state.directory, "%s", dumpDirectory.c_str());
    time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The offset is taken here because the handler cannot call localtime.
    g_state.utcOffsetSeconds = local.tm_gmtoff;
    g_state.callback = callback;
    Unlock();

    // backtrace loads libgcc on its first call, which allocates: do it now.
    void* warmUp[4];
    backtrace(warmUp, 4);

    // The 64 KB alternate stack lets the handlers run after a stack overflow. It is allocated once
    // and reused by any later install.
    static char* alternateStack = nullptr;
    if (!alternateStack) {
        const size_t size = 64 * 1024;
        alternateStack = static_cast<char*>(std::malloc(size));
        stack_t ss{};
        ss.ss_sp = alternateStack;
        ss.ss_size = size;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    // SA_ONSTACK runs the handler on that stack; SA_SIGINFO passes the siginfo and context that
    // OnSignal reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaction(s, &action, nullptr);
    std::set_terminate(OnTerminate);
}

}  // namespace Talvex::Os
