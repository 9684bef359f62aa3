#include "core/show_message.h"

#include <iterator>
#include <mutex>

namespace Talvex {
namespace {

struct State {
    std::mutex mutex;
    MessageBoxHook hook;
    std::FILE* console = nullptr;
};

State& Shared() {
    static State s;
    return s;
}

}  // namespace

int DefaultAnswer(unsigned boxType) {
    // Buttons of each box type in order; a default beyond them falls back to the first.
    static constexpr int kButtons[][3] = {
        {kIdOk, kIdOk, kIdOk},                  // OK
        {kIdOk, kIdCancel, kIdOk},              // OK, Cancel
        {kIdAbort, kIdRetry, kIdIgnore},        // Abort, Retry, Ignore
        {kIdYes, kIdNo, kIdCancel},             // Yes, No, Cancel
        {kIdYes, kIdNo, kIdYes},                // Yes, No
        {kIdRetry, kIdCancel, kIdRetry},        // Retry, Cancel
        {kIdCancel, kIdTryAgain, kIdContinue},  // Cancel, Try Again, Continue
    };
    unsigned buttons = boxType & Box::kButtonsMask;
    unsigned which = (boxType & Box::kDefaultButtonMask) >> 8;
    if (buttons >= std::size(kButtons)) return kIdOk;
    return kButtons[buttons][which < 3 ? which : 0];
}

int ShowMessage(void* owner, const std::string& text, const std::string& caption, unsigned boxType) {
    MessageBoxHook hook;
    std::FILE* console;
    {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        hook = Shared().hook;
        // Every box of command-line mode is an error, a warning or a question
        // answered for the user: they belong with the diagnostics.
        console = Shared().console ? Shared().console : stderr;
    }
    if (hook) return hook(owner, text, caption.empty() ? kApplicationName : caption, boxType);
    std::fwrite(text.data(), 1, text.size(), console);
    std::fflush(console);
    return DefaultAnswer(boxType);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().hook = std::move(hook);
}

void SetConsoleStream(std::FILE* stream) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().console = stream;
}

}  // namespace Talvex
