// Crash dumps. Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS) and std::terminate write "TalvexCore_MMDDYYYY_HHMMSS.dmp" into the
// dump directory: the signal, the fault address, the program counter, a
// backtrace and the memory map of the process. The writer sticks to
// async-signal-safe calls (open, write, time arithmetic done by hand, the
// backtrace library preloaded at installation), so a fault in the middle of
// malloc or under the log lock still leaves its dump.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace Talvex::Os {

// "TalvexCore_MMDDYYYY_HHMMSS.dmp" for a local time.
std::string CrashDumpFileName(const std::tm& localTime);

enum class DumpOutcome { Written, AlreadyWritten, Failed };

struct CrashReport {
    int signal = 0;
    const void* address = nullptr;  // program counter when known, else the faulting data address
    DumpOutcome outcome = DumpOutcome::Failed;
    const char* dumpPath = "";  // the file written ("" unless Written)
    const char* reason = "";    // the exception text for std::terminate
};

// Runs after the dump attempt, on the crashing thread, just before the
// process ends with the original signal. It may log and print: the process
// is going away, and a deadlock there only loses the message, never the dump
// (an alarm ends the process after five seconds).
using CrashCallback = void (*)(const CrashReport& report);

// Installs the handlers (on an alternate stack, so a stack overflow is
// caught too). The directory is copied; later calls replace it.
void InstallCrashHandler(const std::string& dumpDirectory, CrashCallback callback);

// The writer the handlers use, callable from anywhere. The same fault seen
// again (an address and a signal both already dumped in this process) is
// not written twice. `pathOut` receives the file name when written.
DumpOutcome WriteCrashDump(int signal, const void* address, const char* reason, char* pathOut, size_t pathCapacity);

}  // namespace Talvex::Os
