/*
 * Tests the process-wide log. ComposeLogLine builds one timestamped line per message, and
 * LogMessage and LogFailure write it to the file that OpenLogFile opened. OpenImportLog and
 * DumpDirectory name a run's log file and dump folder from ImportParams. The sink is global, so
 * the fixture closes it in TearDown, and messages written while no file is open are dropped. Fixed
 * std::tm values make composed lines exact, while tests on real files match the clock-dependent
 * parts with regular expressions.
 */
#include "core/log.h"

#include "core/import_log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Talvex {
namespace {

// Takes a calendar day, a 1-based month and a full year, and converts them to std::tm's 0-based
// month and years since 1900; the other fields stay zero.
std::tm At(int day, int month, int year, int h, int m, int s) {
    std::tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

const std::tm kMoment = At(8, 12, 2026, 3, 12, 7);

TEST(LogLine, PrefixIsDayFirstWithThreadIdRightAligned) {
    // The thread id is padded to three characters and is not cut when longer: 4312 fills its own
    // width, while 7 becomes two blanks and 7.
    EXPECT_EQ(ComposeLogLine("hello", kMoment, 4312), "08-12-2026 03:12:07 [4312]: hello\n");
    EXPECT_EQ(ComposeLogLine("x", At(1, 2, 2027, 23, 5, 9), 7), "01-02-2027 23:05:09 [  7]: x\n");
}

TEST(LogLine, TrailingWhiteSpaceBecomesOneLineFeed) {
    struct {
        const char* message;
        const char* body;
    } cases[] = {
        {"Talvex Version 5.0\n", "Talvex Version 5.0"},
        {"ends in breaks and blanks\n\r\n  \t \n", "ends in breaks and blanks"},
        {"inner\nbreaks\r\nstay", "inner\nbreaks\r\nstay"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        // A body that is empty after trimming leaves no blank after the colon, so "   " gives a
        // line ending in "]:" and a line feed.
        std::string want = std::string("08-12-2026 03:12:07 [  5]:") + (*c.body ? " " : "") + c.body + "\n";
        EXPECT_EQ(ComposeLogLine(c.message, kMoment, 5), want) << c.message;
    }
}

TEST(LogLine, OverLongMessageIsCutToTheLineLimit) {
    const std::string prefix = "08-12-2026 03:12:07 [  5]: ";
    std::string line = ComposeLogLine(std::string(10000, 'a'), kMoment, 5);
    // ASCII takes one unit per byte, so the cut line is exactly kLogLineLimit bytes, with its line
    // feed last.
    EXPECT_EQ(line.size(), kLogLineLimit);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);

    // A message that fills the line exactly is not cut.
    std::string exact(kLogLineLimit - 1 - prefix.size(), 'b');
    EXPECT_EQ(ComposeLogLine(exact, kMoment, 5), prefix + exact + "\n");

    // The limit counts UTF-16 units: "é" is one unit (two bytes), U+1F600 two units
    // (four bytes); a cut never splits a character.
    std::string accents;
    for (int i = 0; i < 7000; ++i) accents += "\xC3\xA9";
    line = ComposeLogLine(accents, kMoment, 5);
    // The room for the body is kLogLineLimit - 1 - prefix units. Each two-byte é is one unit, so
    // that many characters fit, which gives twice as many bytes plus the prefix and the line feed.
    EXPECT_EQ(line.size(), prefix.size() + 2 * (kLogLineLimit - 1 - prefix.size()) + 1);
    std::string emoji;
    for (int i = 0; i < 4000; ++i) emoji += "\xF0\x9F\x98\x80";
    line = ComposeLogLine(emoji, kMoment, 5);
    // Each U+1F600 takes two units, so only whole pairs fit; with an odd room, the last unit stays
    // empty rather than holding half a character.
    size_t pairs = (kLogLineLimit - 1 - prefix.size()) / 2;
    EXPECT_EQ(line, prefix + emoji.substr(0, 4 * pairs) + "\n");

    // Blanks uncovered by the cut are trimmed too.
    std::string blanksAtCut = std::string(kLogLineLimit - 1 - prefix.size() - 3, 'c') + "   tail";
    // The cut falls right after the three blanks, which are then trimmed, leaving kLogLineLimit -
    // 4 - prefix copies of c.
    EXPECT_EQ(ComposeLogLine(blanksAtCut, kMoment, 5),
              prefix + std::string(kLogLineLimit - 4 - prefix.size(), 'c') + "\n");
}

TEST(LogFileName, CarriesPstBaseNameAndMonthFirstTime) {
    EXPECT_EQ(LogFilePath("/tmp/RIDORIImportWizard", "/home/u/mail/archive.pst", kMoment),
              "/tmp/RIDORIImportWizard/ZudIdezadIzu_archive_12082026_031207.log");
    EXPECT_EQ(LogFilePath("/d", "", kMoment), "/d/ZudIdezadIzu__12082026_031207.log");
    // Only the last extension is dropped, and dots in directory names are not taken for one.
    EXPECT_EQ(PstBaseName("/a.b/c/my.backup.pst"), "my.backup");
    EXPECT_EQ(PstBaseName("/a.b/noext"), "noext");
    EXPECT_EQ(PstBaseName("plain.pst"), "plain");
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("talvex_log_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "run.log").string();
    }
    void TearDown() override {
        CloseLogFile();
        std::filesystem::remove_all(dir_);
    }
    std::string Contents() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(LogFileTest, LinesAreFlushedAsWrittenAndDroppedWithoutASink) {
    LogMessage("before %s", "open");
    ASSERT_TRUE(OpenLogFile(path_));
    LogMessage("Logging on to talvex server (%s:%d)", "mail.example.com", 443);
    // Readable before closing: every line is flushed.
    std::string text = Contents();
    // The bracketed id must be the kernel thread id of the writing thread.
    long tid = static_cast<long>(syscall(SYS_gettid));
    std::regex line(
        R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d \[ *(\d+)\]: Logging on to talvex server \(mail\.example\.com:443\)\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(std::stol(m[1]), tid);
    CloseLogFile();
    // After CloseLogFile the message is dropped, and the file keeps the earlier line unchanged.
    LogMessage("after close");
    EXPECT_EQ(Contents(), text);
    EXPECT_FALSE(IsLogOpen());
}

// A catch (...) logs what the caught exception says after its own text; an
// exception of unknown type, or none, leaves the text as it was.
TEST_F(LogFileTest, AFailureLineEndsWithTheCauseTheExceptionGives) {
    ASSERT_TRUE(OpenLogFile(path_));
    const auto logCaught = [](auto thrown, const char* text) {
        try {
            throw thrown;
        } catch (...) {
            LogFailure(text, "x");
        }
    };
    logCaught(std::runtime_error("disk full"), "message %s could not be dumped.");
    logCaught(42, "message %s could not be dumped.");
    logCaught(std::logic_error("bad"), "Unable to process %s file.\nExiting\n");
    LogFailure("outside %s", "a catch");
    std::vector<std::string> lines;
    std::istringstream in(Contents());
    // The loop strips the prefix from each line. The continuation line "Exiting (cause: bad)" has
    // no prefix and is kept whole, which shows that the cause goes after the last line, once the
    // trailing line feed is trimmed.
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find("]: ");
        lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
    }
    const std::vector<std::string> expected = {"message x could not be dumped. (cause: disk full)",
                                               "message x could not be dumped.", "Unable to process x file.",
                                               "Exiting (cause: bad)", "outside a catch"};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogFileTest, ReopeningTruncatesAndAnUnopenablePathLeavesNoSink) {
    ASSERT_TRUE(OpenLogFile(path_));
    LogMessage("first");
    ASSERT_TRUE(OpenLogFile(path_));
    LogMessage("second");
    EXPECT_EQ(Contents().find("first"), std::string::npos);
    EXPECT_NE(Contents().find("second"), std::string::npos);
    // A failed open also closes the file opened before, leaving no sink at all.
    EXPECT_FALSE(OpenLogFile((dir_ / "missing" / "x.log").string()));
    EXPECT_FALSE(IsLogOpen());
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleaveWithinALine) {
    ASSERT_TRUE(OpenLogFile(path_));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) LogMessage("writer %d line %d %s", t, i, std::string(200, 'a' + t));
        });
    for (auto& th : threads) th.join();
    CloseLogFile();
    std::istringstream in(Contents());
    // The back-reference requires 200 identical letters, and the check below ties that letter to
    // the writer number, so any interleaving of two writers breaks the match.
    std::regex whole(R"(.* \[ *\d+\]: writer (\d) line \d+ ([a-d])\2{199})");
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l.substr(0, 80);
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1]));
    }
    EXPECT_EQ(lines, 1200);
}

TEST_F(LogFileTest, ImportLogIsNamedForThePstAndRemembered) {
    ImportParams p;
    p.logDirectory = dir_.string();
    p.pstPath = "/mail/archive 2020.pst";
    // The PST base name keeps its blank. The returned path is also appended to p.logFiles and
    // opened as the global log.
    std::string path = OpenImportLog(p);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::regex_match(path, std::regex(dir_.string() + R"(/ZudIdezadIzu_archive 2020_\d{8}_\d{6}\.log)")))
        << path;
    EXPECT_EQ(p.logFiles, std::vector<std::string>{path});
    LogMessage("x");
    EXPECT_TRUE(std::filesystem::file_size(path) > 0);

    p.logDirectory = (dir_ / "missing").string();
    // An unopenable directory gives an empty path and leaves logFiles unchanged.
    EXPECT_EQ(OpenImportLog(p), "");
    EXPECT_EQ(p.logFiles.size(), 1u);
}

TEST_F(LogFileTest, RunsInTheSameSecondNeverShareALogOrADumpFolder) {
    ImportParams p;
    p.logDirectory = dir_.string();
    p.pstPath = "/mail/a.pst";
    // Three runs as fast as they go: at least two land in the same second.
    std::vector<std::string> logs, dumps;
    for (int run = 0; run < 3; ++run) {
        // When a name from the same second is already taken, a -N suffix keeps the logs distinct,
        // as the regular expression below allows.
        logs.push_back(OpenImportLog(p));
        LogMessage("run %d", run);
        dumps.push_back(DumpDirectory(p));
    }
    CloseLogFile();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(
            std::regex_match(logs[run], std::regex(dir_.string() + R"(/ZudIdezadIzu_a_\d{8}_\d{6}(-\d+)?\.log)")))
            << logs[run];
        EXPECT_EQ(std::count(logs.begin(), logs.end(), logs[run]), 1);
        // Each log keeps its own run's line: none was truncated by a later run.
        std::ifstream in(logs[run]);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("run " + std::to_string(run)), std::string::npos) << text;
        // The dump folder is the log path without its .log and is created as a directory; logs are
        // 0600 and dump folders 0700.
        EXPECT_EQ(dumps[run], logs[run].substr(0, logs[run].size() - 4));
        EXPECT_TRUE(std::filesystem::is_directory(dumps[run]));
        EXPECT_EQ(std::filesystem::status(logs[run]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(std::filesystem::status(dumps[run]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }

    // Without a log of its own in the log directory, dumps go to the directory itself.
    ImportParams other;
    other.logDirectory = (dir_ / "elsewhere").string();
    EXPECT_EQ(DumpDirectory(other), other.logDirectory);
    // A default record, with no log directory, gives an empty dump path.
    EXPECT_EQ(DumpDirectory(ImportParams{}), "");
}

}  // namespace
}  // namespace Talvex
