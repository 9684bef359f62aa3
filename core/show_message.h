// User messages: a message box in the wizard, console text with an automatic
// answer in command-line mode.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace Talvex {

// Box types and answers keep the Windows values, which callers combine and compare.
namespace Box {
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kOkCancel = 0x1;
inline constexpr unsigned kAbortRetryIgnore = 0x2;
inline constexpr unsigned kYesNoCancel = 0x3;
inline constexpr unsigned kYesNo = 0x4;
inline constexpr unsigned kRetryCancel = 0x5;
inline constexpr unsigned kCancelTryContinue = 0x6;
inline constexpr unsigned kButtonsMask = 0xF;

inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconQuestion = 0x20;
inline constexpr unsigned kIconWarning = 0x30;
inline constexpr unsigned kIconInformation = 0x40;

inline constexpr unsigned kDefaultButton1 = 0x000;
inline constexpr unsigned kDefaultButton2 = 0x100;
inline constexpr unsigned kDefaultButton3 = 0x200;
inline constexpr unsigned kDefaultButtonMask = 0xF00;
}  // namespace Box

enum Answer : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7,
    kIdTryAgain = 10,
    kIdContinue = 11,
};

// The caption of a box that names none.
inline constexpr const char* kApplicationName = "QVR Import Wizard for Outlook";

// The button a box of this type answers with when nobody is asked.
int DefaultAnswer(unsigned boxType);

// Shows a message box through the installed hook and returns the chosen
// button. Without a hook (command-line mode) the text goes to standard error
// as it is (no caption, no added line break) and the default button answers.
// `owner` is the wizard page the box belongs to, or nullptr.
int ShowMessage(void* owner, const std::string& text, const std::string& caption = "", unsigned boxType = Box::kOk);

// Installed by the wizard for its own message boxes; an empty hook restores
// the console behaviour. Receives the caption already resolved.
using MessageBoxHook =
    std::function<int(void* owner, const std::string& text, const std::string& caption, unsigned boxType)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Where console-mode messages go (standard error unless redirected).
void SetConsoleStream(std::FILE* stream);

}  // namespace Talvex
