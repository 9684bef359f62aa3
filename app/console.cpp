/*
 * Sends console text to standard output and standard error, or to streams set in their place, and
 * flushes after every write so the text shows at once. The stream pointers are atomic, so a setter
 * and a writer on different threads never tear the pointer; null means the standard stream.
 */
#include "app/console.h"

#include <unistd.h>

#include <atomic>

namespace Talvex::App {
namespace {

std::atomic<std::FILE*> g_output{nullptr};
std::atomic<std::FILE*> g_errors{nullptr};

std::FILE* Output() {
    std::FILE* out = g_output.load();
    return out ? out : stdout;
}

void WriteTo(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace

void ConsolePrint(const std::string& text) { WriteTo(Output(), text); }

void SetConsoleOutput(std::FILE* stream) { g_output.store(stream); }

void ConsoleError(const std::string& text) {
    std::FILE* errors = g_errors.load();
    WriteTo(errors ? errors : stderr, text);
}

void SetConsoleErrorOutput(std::FILE* stream) { g_errors.store(stream); }

void ConsolePause() {
    if (!isatty(STDIN_FILENO)) return;
    ConsolePrint("Press Enter to continue...");
    int c;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

void ConsoleClear() {
    // Only the real standard output is tested: a stream set in its place always gets the escape
    // sequence.
    if (Output() == stdout && !isatty(STDOUT_FILENO)) return;
    ConsolePrint("\x1b[H\x1b[2J");
}

}  // namespace Talvex::App
