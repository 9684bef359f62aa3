/*
 * Tests ParseCommandLine, which turns an argument vector into a CommandLine (error text empty on
 * success), and IsReservedConfigName, which decides whether a path names the settings file. Most
 * cases are tables of arguments and expected results, each parsed on its own in a loop, so one row
 * cannot affect another.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

namespace Talvex::App {
namespace {

// The no-pause switch matches with a leading '-' or '/' and in any letter case, before or after
// the file; a leading '/' is a switch only when it spells one, so /etc/talvex/import.xml is taken
// as the file.
TEST(CommandLineTest, NoPauseAndConfigFile) {
    struct Case {
        std::vector<std::string> args;
        bool pause;
        const char* config;  // nullptr: none
    } cases[] = {
        {{}, true, nullptr},
        {{"import.xml"}, true, "import.xml"},
        {{"-NoPause", "import.xml"}, false, "import.xml"},
        {{"import.xml", "/nopause"}, false, "import.xml"},
        {{"-NOPAUSE"}, false, nullptr},
        {{"/etc/talvex/import.xml"}, true, "/etc/talvex/import.xml"},
        {{"", "b.xml"}, true, "b.xml"},
        {{"--", "-NoPause"}, true, "-NoPause"},  // after "--", a file of that name
    };
    // An empty argument is skipped rather than taken as the file, and after "--" even a
    // switch-like argument is the file name, which is why pause stays on in the last row.
    for (const Case& c : cases) {
        CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.pauseAtExit, c.pause);
        EXPECT_EQ(line.hasConfigFile, c.config != nullptr);
        if (c.config) {
            EXPECT_EQ(line.configFile, c.config);
        }
    }
}

TEST(CommandLineTest, SwitchesOfTheRunAndMistakesThatStopIt) {
    CommandLine line = ParseCommandLine({"--dry-run", "--report", "out.json", "/InvalidSSLOk", "import.xml"});
    EXPECT_EQ(line.error, "");
    EXPECT_TRUE(line.dryRun);
    EXPECT_TRUE(line.acceptInvalidCert);
    EXPECT_EQ(line.reportPath, "out.json");
    EXPECT_EQ(ParseCommandLine({"--report=r.json", "a.xml"}).reportPath, "r.json");
    EXPECT_EQ(ParseCommandLine({"--shard", "2/5", "a.xml"}).shard, "2/5");
    EXPECT_EQ(ParseCommandLine({"--shard=auto", "a.xml"}).shard, "auto");
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"-h"}).help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).version);
    // 0 means the switch was not given; a given value must lie in 1..64, as the mistakes below
    // show.
    EXPECT_EQ(line.uploadConnections, 0);
    EXPECT_EQ(ParseCommandLine({"--upload-connections", "8", "a.xml"}).uploadConnections, 8);
    EXPECT_EQ(ParseCommandLine({"--upload-connections=64", "a.xml"}).uploadConnections, 64);

    // A misspelt switch or a second file would otherwise change nothing without a word.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } mistakes[] = {
        {{"-NoPauses", "a.xml"}, "unknown option -NoPauses"},
        {{"/etc/talvex/import.xml", "-x", "second.xml"}, "unknown option -x"},
        {{"a.xml", "b.xml"}, "one configuration file at a time: a.xml and b.xml"},
        {{"a.xml", "--report"}, "--report needs a file name"},
        {{"--report=", "a.xml"}, "--report needs a file name"},
        {{"--dryrun", "a.xml"}, "unknown option --dryrun"},
        {{"--upload-connections", "0", "a.xml"}, "--upload-connections needs a number from 1 to 64"},
        {{"--upload-connections=65", "a.xml"}, "--upload-connections needs a number from 1 to 64"},
        {{"--upload-connections", "-8", "a.xml"}, "--upload-connections needs a number from 1 to 64"},
        {{"a.xml", "--upload-connections"}, "--upload-connections needs a number from 1 to 64"},
        {{"a.xml", "--shard"}, "--shard needs K/N or auto"},
        {{"--shard=", "a.xml"}, "--shard needs K/N or auto"},
    };
    // Each mistake gives its own text: an unknown switch is named as typed, a second file names
    // both files, and a value switch with nothing after it or an empty '=' value fails just like
    // an out-of-range value.
    for (const Case& c : mistakes) EXPECT_EQ(ParseCommandLine(c.args).error, c.error);
}

// Only the last path component counts, in any letter case: config.xml in any directory is
// reserved, but a directory of that name, an added extension or a longer name is not.
TEST(CommandLineTest, SettingsFileNameIsReserved) {
    for (const char* path : {"config.xml", "/x/Config.xml", "dir/config.XML", "CONFIG.XML"})
        EXPECT_TRUE(IsReservedConfigName(path)) << path;
    for (const char* path : {"myconfig.xml", "config.xml.bak", "/config.xml/import.xml", "config"})
        EXPECT_FALSE(IsReservedConfigName(path)) << path;
}

}  // namespace
}  // namespace Talvex::App
