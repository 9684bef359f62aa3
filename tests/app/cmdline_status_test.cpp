/*
 * Tests the command-line progress display: its percent arithmetic, the text of its rows, plain
 * output with one line per whole percent when not on a terminal, alternate-screen drawing on a
 * terminal, the rate and time-left text, and the summary it writes to the log. Capture runs each
 * scenario against a temporary file and returns everything the display wrote, including what it
 * writes when destroyed.
 */
#include "app/cmdline_status.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/catalog.h"
#include "core/log.h"
#include "tests/support/temp_dir.h"

namespace Talvex::App {
namespace {

class CmdLineStatusTest : public ::testing::Test {
protected:
    // Language 0 is loaded before each test so the row texts match the expected strings.
    void SetUp() override { MessageCatalog::LoadLanguage(0); }

    // Runs `body` against a display writing into a temporary file; returns what it wrote.
    template <class F>
    std::string Capture(bool terminal, F body) {
        std::FILE* out = std::tmpfile();
        {
            CmdLineStatus status(params_, out, terminal, 20);
            body(status);
        }
        std::rewind(out);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
        std::fclose(out);
        return text;
    }

    ImportParams params_;
};

TEST_F(CmdLineStatusTest, PercentTruncatesAndEmptyImportIsComplete) {
    // Zero of zero counts as complete rather than dividing by zero.
    EXPECT_EQ(CmdLineStatus::Percent(0, 0), 100);
    // Percentages truncate: 1 of 3 gives 33 and 2 of 3 gives 66, not 67.
    EXPECT_EQ(CmdLineStatus::Percent(1, 3), 33);
    EXPECT_EQ(CmdLineStatus::Percent(2, 3), 66);
    EXPECT_EQ(CmdLineStatus::Percent(2000000000, 2000000000), 100);  // no overflow in done * 100
}

TEST_F(CmdLineStatusTest, RowsShowCountsAndBar) {
    std::FILE* sink = std::tmpfile();
    CmdLineStatus status(params_, sink, false, 20);
    status.Start("user@example.com");
    status.SetTotal(4);
    status.ItemDone();
    status.ReportError("%s failed", "item");
    status.ReportWarning("careful");
    status.ReportWarning("careful again");
    // Counts are right-aligned in six columns and the percent in three: 1 of 4 reads "     1 of
    // 4 ( 25%)".
    EXPECT_EQ(status.Row(1), "Overall Progress:      1 of      4 ( 25%)");
    EXPECT_EQ(status.Row(2), "Total Errors:  1");
    EXPECT_EQ(status.Row(3), "Total Warnings:  2");
    std::string bar = status.Row(0);
    // 25 % of 20 columns: five broken bars (two bytes each) and fifteen blanks.
    EXPECT_EQ(bar, std::string(5 * 0, ' ') + "\xC2\xA6\xC2\xA6\xC2\xA6\xC2\xA6\xC2\xA6" + std::string(15, ' '));
    // One error and two warnings give three entries, in the order they were reported.
    auto entries = params_.reportedMessages.Snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].isWarning());
    EXPECT_EQ(entries[0].text, "item failed");
    // No account is set on an entry reported through the display.
    EXPECT_EQ(entries[0].account, "");
    EXPECT_TRUE(entries[2].isWarning());
    // Setting both counts back to zero must show 100 % again, as Percent(0, 0) does.
    status.SetTotal(0);
    status.SetDone(0);
    EXPECT_EQ(status.Row(1), "Overall Progress:      0 of      0 (100%)");
    std::fclose(sink);
}

TEST_F(CmdLineStatusTest, PlainLinesWhenNotATerminal) {
    std::string out = Capture(false, [](CmdLineStatus& s) {
        s.Start("a");
        s.SetTotal(200);
        for (int i = 0; i < 200; ++i) s.ItemDone();
        s.ReportErrorText("bad");
    });
    // Plain output has no escape sequences at all.
    EXPECT_EQ(out.find("\x1b"), std::string::npos);
    // One line per whole percent: 0 % at the start, then 1 .. 100.
    size_t lines = 0;
    for (size_t p = out.find("Overall Progress:"); p != std::string::npos; p = out.find("Overall Progress:", p + 1))
        ++lines;
    EXPECT_EQ(lines, 102u);  // Start draws 100 % of 0 items, SetTotal does not draw, then 1..100
    EXPECT_NE(out.find("Overall Progress:    200 of    200 (100%)\n"), std::string::npos);
    EXPECT_NE(out.find("Total Errors:  1\n"), std::string::npos);
}

TEST_F(CmdLineStatusTest, TerminalUsesAlternateScreenAndRestoresIt) {
    std::string out = Capture(true, [](CmdLineStatus& s) {
        s.Start("a");
        s.SetTotal(2);
        s.ItemDone();
    });
    // Terminal output begins by switching to the alternate screen and hiding the cursor.
    EXPECT_EQ(out.rfind("\x1b[?1049h\x1b[?25l", 0), 0u);
    EXPECT_NE(out.find("\x1b[2;1HOverall Progress:      1 of      2 ( 50%)"), std::string::npos);
    // On leaving, the cursor is shown again and the normal screen restored, and the last rows are
    // printed after that.
    size_t leave = out.find("\x1b[?25h\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos);
    // The final state stays readable on the normal screen.
    EXPECT_NE(out.find("Overall Progress:      1 of      2 ( 50%)\nTotal Errors:  0\nTotal Warnings:  0\n", leave),
              std::string::npos);
}

TEST_F(CmdLineStatusTest, RateAndTimeLeft) {
    // Each case gives items done, seconds elapsed and items left; the rate is items per second,
    // and the time left is items left divided by that rate, for example 75 / 2.5 = 30 s.
    struct {
        int items;
        double seconds;
        int left;
        const char* expected;
    } cases[] = {
        {0, 10, 100, ""},                                      // nothing done yet
        {5, 0.5, 100, ""},                                     // too soon to say
        {25, 10, 75, "2.5 items/s, about 30 s left"},          //
        {10, 4, 1500, "2.5 items/s, about 10 min 00 s left"},  //
        {1, 3, 10000, "0.3 items/s, about 8 h 20 min left"},   //
        {100, 8, 0, "12.5 items/s"},                           // all done: no time left to show
    };
    for (const auto& c : cases)
        EXPECT_EQ(CmdLineStatus::RateText(c.items, c.seconds, c.left), c.expected) << c.items << " " << c.seconds;
}

TEST_F(CmdLineStatusTest, TerminalShowsThePstItsAccountAndAStopRequest) {
    params_.pstPath = "/srv/pst/alice.pst";
    std::string out = Capture(true, [](CmdLineStatus& s) {
        s.Start("alice@example.com");
        s.SetTotal(10);
        s.ItemDone();
        // CancelRequested is process-wide, so the test sets it back to false to keep it from
        // reaching later tests.
        CancelRequested() = true;
        s.ItemDone();
        CancelRequested() = false;
    });
    EXPECT_NE(out.find("\x1b[6;1HImporting /srv/pst/alice.pst into alice@example.com"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[7;1HStopping after the current item."), std::string::npos) << out;
    // Not on the normal screen once the display is gone.
    EXPECT_EQ(out.find("Stopping", out.find("\x1b[?1049l")), std::string::npos);
}

TEST_F(CmdLineStatusTest, PlainOutputNamesThePstFirst) {
    params_.pstPath = "/srv/pst/bob.pst";
    std::string out = Capture(false, [](CmdLineStatus& s) {
        s.Start("bob@example.com");
        s.SetTotal(1);
        s.ItemDone();
    });
    // Checking with rfind at position 0 asserts that the output begins with the import line.
    EXPECT_EQ(out.rfind("Importing /srv/pst/bob.pst into bob@example.com\n", 0), 0u) << out;
    EXPECT_EQ(out.find("items/s"), std::string::npos);  // a log file gets no changing rate
}

TEST_F(CmdLineStatusTest, FinishLogsTheSummary) {
    TestSupport::TempDir dir;
    std::string log = dir.Path() + "/log";
    // The log is opened before the display runs so that Finish writes its summary into this file.
    ASSERT_TRUE(OpenLogFile(log));
    Capture(false, [](CmdLineStatus& s) {
        s.Start("a");
        // The first Finish, with no problems, logs completion; after a warning, the second logs
        // the errors-or-warnings summary, so completion must come first.
        s.Finish();
        s.ReportWarningText("w");
        s.SetStatusText("Replicating");
        s.Finish();
    });
    CloseLogFile();
    std::string text = TestSupport::ReadFile(log);
    size_t complete = text.find("PST Import Complete");
    size_t warned = text.find("PST Import had Errors or Warnings");
    ASSERT_NE(complete, std::string::npos);
    ASSERT_NE(warned, std::string::npos);
    EXPECT_LT(complete, warned);
    EXPECT_NE(text.find("Total Warnings: 1", warned), std::string::npos);
    // Status text set before Finish also reaches the log.
    EXPECT_NE(text.find("Replicating"), std::string::npos);
}

}  // namespace
}  // namespace Talvex::App
