// Ctrl-C (SIGINT) and SIGTERM in command-line mode.
//
// While an import runs, the first one only sets the process-wide cancel
// flag: the folder walk stops between items, the batch in flight is still
// sent and its results recorded in the progress log, so the next run goes on
// where this one stopped with nothing lost and nothing doubled. The driver
// then prints its summary and how to resume and exits with 128 + the signal
// number (130 for Ctrl-C, 143 for SIGTERM).
//
// A second one, or one while no import runs (a password prompt, the account
// checks), stops at once: the terminal is put back as it was (normal screen,
// cursor shown, echo on) and the process exits with the same status. Only
// async-signal-safe calls run in the handler.
#pragma once

#include <termios.h>

namespace Talvex::App {

// Installs the handlers (once per process; later calls do nothing).
void InstallInterruptHandlers();

// The first SIGINT or SIGTERM received, or 0.
int InterruptSignal();

// The exit status for a run ended by `signal`: 128 + its number.
inline int InterruptExitStatus(int signal) { return 128 + signal; }

// The driver says when an import runs (the first signal then cancels).
void SetImportRunning(bool running);

// The progress display says while it holds the alternate screen on `fd` and
// has the cursor hidden; -1 when it no longer does.
void SetAlternateScreen(int fd);

// A password prompt says while it has switched echo off on `fd`; the modes
// to put back are `saved`. ForgetTerminalModes once they are back.
void RememberTerminalModes(int fd, const termios& saved);
void ForgetTerminalModes();

// Back to no signal received and no cancel asked for (tests).
void ResetInterruptState();

}  // namespace Talvex::App
