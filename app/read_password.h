// Reading a password from the terminal without echo: each stored character
// shows as "*", Backspace takes the last one back, Enter ends.
#pragma once

#include <cstdio>
#include <string>

namespace Talvex::App {

inline constexpr size_t kPasswordMaxChars = 260;

// The key-by-key rules, apart from the terminal so they can be tested alone.
class PasswordKeys {
public:
    // Feeds one byte; returns false once Enter (CR or LF) ended the input.
    // `echo` receives what the screen should show for it.
    bool Feed(unsigned char byte, std::string& echo);
    const std::string& Text() const { return text_; }

private:
    enum class Escape { None, Started, Sequence };
    std::string text_;
    size_t characters_ = 0;
    Escape escape_ = Escape::None;
    int pendingContinuation_ = 0;  // UTF-8 continuation bytes still expected
    bool keepContinuation_ = false;
};

// Reads from `inFd` until Enter or end of input, echoing to `echo`. On a
// terminal, echo and line editing are switched off for the duration (and
// restored afterwards); from a pipe the same rules apply to the bytes read.
std::string ReadPassword(int inFd, std::FILE* echo);
// Standard input and standard output.
std::string ReadPassword();

}  // namespace Talvex::App
