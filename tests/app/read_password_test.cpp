/*
 * Tests password entry in two layers. PasswordKeys takes bytes one at a time and builds both the
 * password text and the echo a terminal should show, stars and backspace sequences; Feed returns
 * false once a key ends the entry. ReadPassword reads from a descriptor and writes that echo to a
 * FILE. On a pseudo-terminal it must switch echo off while reading and restore the echo and
 * canonical-mode flags; from a pipe it ends at end of input.
 */
#include "app/read_password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace Talvex::App {
namespace {

struct KeyCase {
    const char* what;
    std::string keys;
    std::string text;
    std::string echo;
};

TEST(PasswordKeysTest, KeyRules) {
    // In the backspace case, "ab" echoes "**", DEL erases b with "\b \b", c adds "*", two \b erase
    // c and then a, d adds "*", leaving "d". The literals are split because a hex escape would
    // otherwise swallow the following "c".
    const KeyCase cases[] = {
        {"plain", "abc\r", "abc", "***"},
        {"line feed ends too", "ab\ncd", "ab", "**"},
        {"backspace",
         "ab\x7f"
         "c\b\bd\r",
         "d", "**\b \b*\b \b\b \b*"},
        {"backspace on empty",
         "\x7f"
         "a\r",
         "a", "*"},
        {"tab and escape ignored", "a\tb\x1b\r", "ab", "**"},
        {"cursor keys dropped whole", "a\x1b[Ab\x1b[3~c\x1bOPd\r", "abcd", "****"},
        {"control characters ignored", std::string("a\x01\x03") + '\0' + "b\r", "ab", "**"},
        {"utf-8 is one character", "p\xC3\xA4\xE2\x82\xAC\r", "p\xC3\xA4\xE2\x82\xAC", "***"},
        {"backspace removes a whole utf-8 character", "a\xE2\x82\xAC\x7f\r", "a", "**\b \b"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        PasswordKeys keys;
        std::string echo;
        for (unsigned char b : c.keys)
            if (!keys.Feed(b, echo)) break;
        EXPECT_EQ(keys.Text(), c.text);
        EXPECT_EQ(echo, c.echo);
    }
}

TEST(PasswordKeysTest, At260CharactersFurtherOnesAreIgnored) {
    PasswordKeys keys;
    std::string echo;
    for (int i = 0; i < 300; ++i) keys.Feed('x', echo);
    // The two bytes of one UTF-8 character are refused as a whole once 260 characters are held.
    keys.Feed('\xC3', echo);
    keys.Feed('\xA4', echo);
    EXPECT_EQ(keys.Text(), std::string(260, 'x'));
    EXPECT_EQ(echo, std::string(260, '*'));
    keys.Feed(0x7f, echo);
    keys.Feed('y', echo);
    // After the backspace there is room for one more character.
    EXPECT_EQ(keys.Text(), std::string(259, 'x') + "y");
}

TEST(ReadPasswordTest, TerminalShowsStarsAndGetsItsSettingsBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::FILE* echo = std::tmpfile();
    std::string password;
    std::thread reader([&] { password = ReadPassword(slave, echo); });
    // Type only once the reader has switched echo off, as a person would.
    for (int i = 0; i < 2000; ++i) {
        // Polls for up to about 2000 ms until ReadPassword has cleared ECHO.
        termios now{};
        tcgetattr(slave, &now);
        if (!(now.c_lflag & ECHO)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // s, 3, DEL, k, r, CR: the DEL removes the 3, giving "skr" and the echo "**\b \b**".
    ASSERT_EQ(write(master, "s3\x7fkr\r", 6), 6);
    reader.join();
    EXPECT_EQ(password, "skr");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
    // Nothing the user typed came back through the terminal itself.
    char buffer[64];
    fcntl(master, F_SETFL, O_NONBLOCK);
    // With O_NONBLOCK, nothing waiting gives -1 or 0, so any positive count means the terminal
    // echoed typed keys.
    ssize_t n = read(master, buffer, sizeof buffer);
    EXPECT_LE(n, 0);
    std::rewind(echo);
    char shown[32] = {};
    size_t got = std::fread(shown, 1, sizeof shown - 1, echo);
    EXPECT_EQ(std::string(shown, got), "**\b \b**");
    std::fclose(echo);
    close(master);
    close(slave);
}

TEST(ReadPasswordTest, PipeEndsAtEndOfInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "pw", 2), 2);
    close(fds[1]);
    // Without a terminal there is no echo file, and end of input ends the password with no CR
    // needed.
    EXPECT_EQ(ReadPassword(fds[0], nullptr), "pw");
    close(fds[0]);
}

}  // namespace
}  // namespace Talvex::App
