/*
 * Catches SIGINT and SIGTERM for the command line and keeps the state the handler reads in
 * process-wide atomics, which the driver, the progress display and password prompts set through
 * the functions below. InstallInterruptHandlers must run first: it takes the cancel flag and
 * prepares the texts, because the handler may neither allocate nor look anything up. The first
 * signal while an import runs only sets the cancel flag and writes a notice. Any other signal puts
 * the terminal back and leaves with _exit and status 128 plus the first signal's number.
 */
#include "app/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/import_progress.h"

namespace Talvex::App {
namespace {

// Holds the first signal received, or 0; only the handler's compare-exchange writes it, so later
// signals never replace it.
std::atomic<int> g_signal{0};
std::atomic<bool> g_importRunning{false};
std::atomic<int> g_screenFd{-1};
std::atomic<bool>* g_cancel = nullptr;

// Saved terminal modes; written before g_modesFd is published.
termios g_modes{};
std::atomic<int> g_modesFd{-1};

// Texts written from the handler, prepared beforehand: the handler cannot
// allocate or look anything up.
char g_stopping[512];
char g_stopped[128];

// Loops because write may take only part of the text; it gives up on any error, an interrupted
// write included, since the handler cannot do more.
void WriteAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void RestoreTerminal() {
    const int screen = g_screenFd.load();
    if (screen >= 0) WriteAll(screen, "\x1b[?25h\x1b[?1049l");
    const int modes = g_modesFd.load();
    if (modes >= 0) tcsetattr(modes, TCSANOW, &g_modes);
}

void OnInterrupt(int signal) {
    const int savedErrno = errno;
    int none = 0;
    // Succeeds only while g_signal is still 0, so only the first signal can take the clean-stop
    // path.
    const bool first = g_signal.compare_exchange_strong(none, signal);
    if (first && g_importRunning.load()) {
        if (g_cancel) g_cancel->store(true);
        WriteAll(STDERR_FILENO, g_stopping);
        errno = savedErrno;
        return;
    }
    RestoreTerminal();
    WriteAll(STDERR_FILENO, g_stopped);
    // The status follows the first signal: Ctrl-C and then SIGTERM exits with 130, not 143.
    _exit(InterruptExitStatus(first ? signal : g_signal.load()));
}

// Text longer than the buffer is cut, and the buffer always ends with a terminator.
void Prepare(char* buffer, size_t size, const std::string& text) {
    std::strncpy(buffer, text.c_str(), size - 1);
    buffer[size - 1] = '\0';
}

}  // namespace

void InstallInterruptHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_cancel = &CancelRequested();  // made before any signal can need it
    Prepare(g_stopping, sizeof g_stopping, "\r\n" + MessageCatalog::Text("INFO_STOPPING") + "\r\n");
    Prepare(g_stopped, sizeof g_stopped, "\n" + MessageCatalog::Text("INFO_STOPPED_AT_ONCE") + "\n");
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Both signals are blocked while the handler runs, so a second one waits until the first has
    // finished.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return g_signal.load(); }

void SetImportRunning(bool running) { g_importRunning.store(running); }

void SetAlternateScreen(int fd) { g_screenFd.store(fd); }

void RememberTerminalModes(int fd, const termios& saved) {
    // Unpublished first, so a signal arriving while g_modes is being copied finds no modes to
    // restore rather than half-written ones.
    g_modesFd.store(-1);
    g_modes = saved;
    g_modesFd.store(fd);
}

void ForgetTerminalModes() { g_modesFd.store(-1); }

void ResetInterruptState() {
    g_signal.store(0);
    g_importRunning.store(false);
    CancelRequested().store(false);
}

}  // namespace Talvex::App
