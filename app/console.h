// The console of command-line mode: printed texts, "pause" and "cls".
#pragma once

#include <cstdio>
#include <string>

namespace Talvex::App {

// Writes `text` as it is to standard output (or the stream set for tests) and flushes.
void ConsolePrint(const std::string& text);
void SetConsoleOutput(std::FILE* stream);

// The same for errors and warnings: standard error (or the stream set for tests).
void ConsoleError(const std::string& text);
void SetConsoleErrorOutput(std::FILE* stream);

// "Press Enter to continue..." and a wait for Enter, only when standard
// input is a terminal (nobody could answer otherwise).
void ConsolePause();

// Clears the screen when standard output is a terminal.
void ConsoleClear();

}  // namespace Talvex::App
