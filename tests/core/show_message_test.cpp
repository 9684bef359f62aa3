/*
 * Tests how ShowMessage answers when no window can be shown and how an installed hook replaces it.
 * DefaultAnswer maps a button set plus its default-button bits to an answer ID. With no hook,
 * ShowMessage writes only the text to the stream given to SetConsoleStream and returns that
 * default answer. An installed hook instead receives the owner, text, caption and type, and its
 * return value is passed back. Each test sets the stream and hook back to nullptr, so later tests
 * start from the console default.
 */
#include "core/show_message.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Talvex {
namespace {

TEST(ShowMessage, ConsoleAnswersWithTheDefaultButton) {
    // Each row holds a button set and the answers expected for default buttons 1, 2 and 3. A set
    // with fewer buttons than the chosen default falls back to its first button, so kOkCancel with
    // kDefaultButton3 gives kIdOk. The unnamed sets 0x7 and 0xF answer kIdOk for every default.
    struct {
        unsigned buttons;
        int first, second, third;
    } table[] = {
        {Box::kOk, kIdOk, kIdOk, kIdOk},
        {Box::kOkCancel, kIdOk, kIdCancel, kIdOk},
        {Box::kAbortRetryIgnore, kIdAbort, kIdRetry, kIdIgnore},
        {Box::kYesNoCancel, kIdYes, kIdNo, kIdCancel},
        {Box::kYesNo, kIdYes, kIdNo, kIdYes},
        {Box::kRetryCancel, kIdRetry, kIdCancel, kIdRetry},
        {Box::kCancelTryContinue, kIdCancel, kIdTryAgain, kIdContinue},
        {0x7, kIdOk, kIdOk, kIdOk},
        {0xF, kIdOk, kIdOk, kIdOk},
    };
    for (const auto& row : table) {
        // Icon bits are ORed in to show that they never change the answer.
        for (unsigned icon : {0u, Box::kIconQuestion, Box::kIconWarning}) {
            // Streaming the button set names the failing row.
            EXPECT_EQ(DefaultAnswer(row.buttons | icon | Box::kDefaultButton1), row.first) << row.buttons;
            EXPECT_EQ(DefaultAnswer(row.buttons | icon | Box::kDefaultButton2), row.second) << row.buttons;
            EXPECT_EQ(DefaultAnswer(row.buttons | icon | Box::kDefaultButton3), row.third) << row.buttons;
        }
    }
    EXPECT_EQ(DefaultAnswer(Box::kYesNo | 0x300), kIdYes) << "a fourth default button falls back to the first";
}

TEST(ShowMessage, ConsolePrintsTheTextAloneAndAnswersYesOrNo) {
    // The console output is captured in an anonymous temporary file so its exact bytes can be
    // checked.
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    SetConsoleStream(out);
    // The caption "Quota" and any button labels must not reach the stream. The two texts follow
    // each other with nothing added, so the leading newline of "\nSure?" is the only line break.
    EXPECT_EQ(ShowMessage(nullptr, "Continue with the import?", "Quota", Box::kYesNo | Box::kIconQuestion), kIdYes);
    EXPECT_EQ(ShowMessage(nullptr, "\nSure?", "", Box::kYesNo | Box::kDefaultButton2), kIdNo);
    // The stream is cleared before the file is closed, so no later console write goes to a closed
    // FILE.
    SetConsoleStream(nullptr);
    // Writing left the position at the end, so it is rewound before reading.
    rewind(out);
    char buf[128] = {};
    // At most 127 bytes are read; n bounds the string, so no terminator is relied on.
    size_t n = fread(buf, 1, sizeof buf - 1, out);
    fclose(out);
    EXPECT_EQ(std::string(buf, n), "Continue with the import?\nSure?");
}

TEST(ShowMessage, InstalledHookGetsTheBoxWithTheApplicationNameAsDefaultCaption) {
    int marker = 0;
    std::string seenCaption, seenText;
    void* seenOwner = nullptr;
    unsigned seenType = 0;
    // The lambda captures locals by reference, so the hook is removed before the test returns.
    SetMessageBoxHook([&](void* owner, const std::string& text, const std::string& caption, unsigned type) {
        seenOwner = owner;
        seenText = text;
        seenCaption = caption;
        seenType = type;
        return kIdNo;
    });
    // An empty caption is replaced by kApplicationName, while the type reaches the hook unchanged.
    EXPECT_EQ(ShowMessage(&marker, "Question", "", Box::kYesNo), kIdNo);
    EXPECT_EQ(seenOwner, &marker);
    EXPECT_EQ(seenText, "Question");
    EXPECT_EQ(seenCaption, kApplicationName);
    EXPECT_EQ(seenType, Box::kYesNo);
    // A non-empty caption is passed through as given.
    ShowMessage(nullptr, "t", "Log Exists", Box::kOk);
    EXPECT_EQ(seenCaption, "Log Exists");
    SetMessageBoxHook(nullptr);

    FILE* out = tmpfile();
    SetConsoleStream(out);
    // With the hook gone, the console path answers again: the second button of OK/Cancel is
    // kIdCancel.
    EXPECT_EQ(ShowMessage(nullptr, "back on the console", "", Box::kOkCancel | Box::kDefaultButton2), kIdCancel);
    SetConsoleStream(nullptr);
    fclose(out);
}

}  // namespace
}  // namespace Talvex
