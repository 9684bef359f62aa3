/*
 * Turns keystrokes into a password: PasswordKeys applies the editing rules byte by byte, and
 * ReadPassword feeds it from a file descriptor with the terminal's echo and line editing switched
 * off. Characters are counted as UTF-8 sequences, so Backspace removes a whole character and the
 * length limit counts characters, not bytes. ReadPassword registers the saved terminal modes
 * before changing them and restores them when input ends.
 */
#include "app/read_password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "app/interrupt.h"

namespace Talvex::App {
namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kTab = 0x09;

// The number of continuation bytes a UTF-8 lead byte announces: 0xC3 gives 1; ASCII and bytes that
// are no lead give 0.
int Utf8Continuations(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    return 0;
}

// Removes the last (UTF-8) character of `text`.
void PopCharacter(std::string& text) {
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Stops after removing the lead byte: for "aé" (61 C3 A9) it pops A9 and C3, leaving "a".
        if ((c & 0xC0) != 0x80) return;
    }
}

}  // namespace

bool PasswordKeys::Feed(unsigned char byte, std::string& echo) {
    // Cursor and function keys arrive as escape sequences (ESC [ ... final,
    // ESC O x): the whole sequence is one key the password ignores.
    if (escape_ == Escape::Started) {
        // Any byte other than '[' or 'O' after ESC ends the escape and is itself dropped.
        escape_ = (byte == '[' || byte == 'O') ? Escape::Sequence : Escape::None;
        return true;
    }
    if (escape_ == Escape::Sequence) {
        if (byte >= 0x40 && byte <= 0x7E) escape_ = Escape::None;
        return true;
    }
    if (pendingContinuation_ > 0 && (byte & 0xC0) == 0x80) {
        --pendingContinuation_;
        if (keepContinuation_) text_ += static_cast<char>(byte);
        return true;
    }
    // A byte that is not an expected continuation cancels the rest of the sequence and is handled
    // as a new key.
    pendingContinuation_ = 0;
    if (byte == '\r' || byte == '\n') return false;
    if (byte == kEscape) {
        escape_ = Escape::Started;
        return true;
    }
    if (byte == kBackspace || byte == kDelete) {
        if (characters_ > 0) {
            PopCharacter(text_);
            --characters_;
            echo += "\b \b";
        }
        return true;
    }
    if (byte < 0x20 || byte == kTab) return true;  // other control keys
    if ((byte & 0xC0) == 0x80) return true;        // a stray continuation byte
    pendingContinuation_ = Utf8Continuations(byte);
    // Once kPasswordMaxChars characters are stored, each later character, with its continuation
    // bytes, is dropped without echo.
    keepContinuation_ = characters_ < kPasswordMaxChars;
    if (!keepContinuation_) return true;
    text_ += static_cast<char>(byte);
    ++characters_;
    echo += "*";
    return true;
}

std::string ReadPassword(int inFd, std::FILE* echo) {
    termios saved{};
    const bool terminal = tcgetattr(inFd, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        // Each read returns as soon as one byte is there, with no timeout.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        RememberTerminalModes(inFd, saved);  // put back even when Ctrl-C ends the program here
        tcsetattr(inFd, TCSANOW, &raw);
    }
    PasswordKeys keys;
    for (;;) {
        unsigned char byte;
        ssize_t n = read(inFd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input or a read error ends the password with what was typed so far.
        if (n <= 0) break;
        std::string shown;
        bool more = keys.Feed(byte, shown);
        if (!shown.empty() && echo) {
            std::fwrite(shown.data(), 1, shown.size(), echo);
            std::fflush(echo);
        }
        if (!more) break;
    }
    if (terminal) {
        tcsetattr(inFd, TCSANOW, &saved);
        ForgetTerminalModes();
    }
    return keys.Text();
}

std::string ReadPassword() { return ReadPassword(STDIN_FILENO, stdout); }

}  // namespace Talvex::App
