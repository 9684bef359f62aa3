#include "app/startup.h"

#include <gtest/gtest.h>

namespace Talvex::App {
namespace {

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
        {{"-NoPauses", "a.xml"}, true, "a.xml"},
        {{"/etc/talvex/import.xml", "-x", "second.xml"}, true, "/etc/talvex/import.xml"},
        {{"-Other", "", "b.xml"}, true, "b.xml"},
    };
    for (const Case& c : cases) {
        CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.pauseAtExit, c.pause);
        EXPECT_EQ(line.hasConfigFile, c.config != nullptr);
        if (c.config) {
            EXPECT_EQ(line.configFile, c.config);
        }
    }
}

TEST(CommandLineTest, SettingsFileNameIsReserved) {
    for (const char* path : {"config.xml", "/x/Config.xml", "dir/config.XML", "CONFIG.XML"})
        EXPECT_TRUE(IsReservedConfigName(path)) << path;
    for (const char* path : {"myconfig.xml", "config.xml.bak", "/config.xml/import.xml", "config"})
        EXPECT_FALSE(IsReservedConfigName(path)) << path;
}

}  // namespace
}  // namespace Talvex::App
