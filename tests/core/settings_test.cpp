/*
 * Tests how settings are read from and written to the file-backed registry named by the
 * TALVEX_REGISTRY environment variable. It covers tuning values and their defaults, the wizard's
 * remembered connection values, saving them, a corrupt file, and applying an XML config file. The
 * fixture points that variable at a per-process file and restores it afterwards. Its helpers open
 * their own SettingsStore on the same file, either to seed values or to read back what the code
 * remembered under kPstMigrationKey.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "platform/registry/settings_store.h"

namespace Talvex {
namespace {

namespace fs = std::filesystem;
using Registry::SettingsStore;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("talvex_settings_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        registry_ = (dir_ / "registry.reg").string();
        // The previous value is saved so TearDown can restore it, or unset the variable if there
        // was none.
        if (const char* v = getenv("TALVEX_REGISTRY")) saved_ = v;
        setenv("TALVEX_REGISTRY", registry_.c_str(), 1);
    }
    void TearDown() override {
        CloseLogFile();
        if (saved_) setenv("TALVEX_REGISTRY", saved_->c_str(), 1);
        else unsetenv("TALVEX_REGISTRY");
        fs::remove_all(dir_);
    }
    static std::string Contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    void SetTuning(const char* name, uint32_t v) { ASSERT_TRUE(Store().SetDword(kTalvexKey, name, v).ok); }
    // Each call returns a new store on the file, so reads see what the code under test has written
    // since.
    SettingsStore Store() const { return SettingsStore(registry_); }
    std::optional<uint32_t> Remembered(const char* name) const {
        return Store().Read().data.GetDword(kPstMigrationKey, name);
    }
    std::optional<std::string> RememberedText(const char* name) const {
        return Store().Read().data.GetString(kPstMigrationKey, name);
    }

    fs::path dir_;
    std::string registry_;
    std::optional<std::string> saved_;
};

TEST_F(SettingsTest, TuningDefaultsWithoutAnySettings) {
    EXPECT_EQ(ReadErrorThreshold(), 3);
    EXPECT_EQ(ReadUseRtf(), 1);
    EXPECT_EQ(ReadMaxMessageSize(), 10485760u);
    EXPECT_EQ(ReadNoBatch(), 0u);
    // The defaults are 15 minutes for the connect timeout (15 × 60000 ms) and 10 × 1048576 bytes
    // for the message size.
    EXPECT_EQ(ReadConnectTimeoutMs(), 900000u);
    EXPECT_EQ(ReadApptExceptionThreshold(), 64u);
    EXPECT_FALSE(fs::exists(registry_)) << "reading never creates the file";
}

TEST_F(SettingsTest, MaxAttachSizeMB) {
    struct {
        uint32_t value;
        uint32_t bytes;
    } cases[] = {{20, 20971520u},
                 {0, 0u},
                 {1, 1048576u},
                 {4095, 4095u * 1048576u},
                 {4096, kNoMessageSizeLimit},
                 {0xFFFFFFFFu, kNoMessageSizeLimit}};
    // Megabytes are multiplied by 1048576. 4095 still fits in 32 bits, while 4096 × 1048576 is
    // 2^32, so 4096 and above mean no limit rather than a wrapped-round size.
    for (const auto& c : cases) {
        SetTuning("MaxAttachSizeMB", c.value);
        EXPECT_EQ(ReadMaxMessageSize(), c.bytes) << c.value;
    }
    ASSERT_TRUE(Store().SetString(kTalvexKey, "MaxAttachSizeMB", "20").ok);
    EXPECT_EQ(ReadMaxMessageSize(), 10485760u) << "a value of the wrong type is unreadable";
}

TEST_F(SettingsTest, ErrorThresholdUseRtfTimeoutAndOthers) {
    SetTuning("ErrorThreshold", 0);
    SetTuning("usertf", 0);
    SetTuning("WConnectTimeout", 2);
    SetTuning("nobatch", 1);
    ASSERT_TRUE(Store().SetDword(kExchMigrationKey, "ApptExceptionThreshold", 5).ok);
    EXPECT_EQ(ReadErrorThreshold(), 0);
    EXPECT_EQ(ReadUseRtf(), 0);
    // WConnectTimeout is in minutes: 2 gives 2 × 60000 = 120000 ms.
    EXPECT_EQ(ReadConnectTimeoutMs(), 120000u);
    EXPECT_EQ(ReadNoBatch(), 1u);
    EXPECT_EQ(ReadApptExceptionThreshold(), 5u);
    SetTuning("WConnectTimeout", 100000);
    // 100000 minutes would be 6,000,000,000 ms, more than 32 bits hold, so the result is clamped
    // to INT32_MAX.
    EXPECT_EQ(ReadConnectTimeoutMs(), 2147483647u) << "a huge timeout does not wrap round to a short one";

    ImportParams p;
    SetTuning("ErrorThreshold", 7);
    SetTuning("MaxAttachSizeMB", 20);
    // ReadTuningSettings fills the record's errorThreshold, useRtf and maxMessageSize from the
    // same reads.
    ReadTuningSettings(p);
    EXPECT_EQ(p.errorThreshold, 7);
    EXPECT_EQ(p.useRtf, 0);
    EXPECT_EQ(p.maxMessageSize, 20971520u);
}

TEST_F(SettingsTest, FirstRunShowsAndRemembersTheDefaults) {
    // On a first run the reads return the defaults and also store them, which the Remembered
    // checks below read back.
    DestinationSettings d = ReadDestinationSettings();
    EXPECT_EQ(d.hostName, "");
    EXPECT_EQ(d.port, 80);
    EXPECT_FALSE(d.secureCon);
    AdminConnectionSettings a = ReadAdminConnectionSettings();
    EXPECT_EQ(a.adminPort, 7071);
    EXPECT_FALSE(a.adminSecureCon);
    EXPECT_FALSE(ReadMessageLoggingSetting());
    EXPECT_EQ(Remembered("Port"), 80u);
    EXPECT_EQ(Remembered("SecureCon"), 0u);
    EXPECT_EQ(Remembered("AdminPort"), 7071u);
    EXPECT_EQ(Remembered("AdminSecureCon"), 0u);
    EXPECT_EQ(Remembered("MessageLogging"), 0u);
    EXPECT_EQ(RememberedText("HostName"), "");
}

TEST_F(SettingsTest, ExistingValuesAreReadAndOnlyMissingOnesWritten) {
    ASSERT_TRUE(Store().SetDword(kPstMigrationKey, "Port", 8443).ok);
    ASSERT_TRUE(Store().SetString(kPstMigrationKey, "SecureCon", "yes").ok);  // wrong type: default, kept
    std::string longHost(200, 'h');
    ASSERT_TRUE(Store().SetString(kPstMigrationKey, "HostName", longHost).ok);
    DestinationSettings d = ReadDestinationSettings();
    EXPECT_EQ(d.port, 8443);
    EXPECT_FALSE(d.secureCon);
    // The returned host name is cut to 130 characters, while the stored 200-character value stays
    // as it was.
    EXPECT_EQ(d.hostName, std::string(130, 'h'));
    EXPECT_EQ(RememberedText("SecureCon"), "yes");
    EXPECT_EQ(RememberedText("HostName"), longHost);
    EXPECT_EQ(Remembered("AdminPort"), std::nullopt) << "another page's values are left alone";
}

TEST_F(SettingsTest, SavingRemembersTheConnectionValues) {
    ImportParams p;
    p.serverHost = "mail.example.com";
    p.serverPort = 443;
    p.useSsl = true;
    p.adminPort = 7072;
    p.adminSsl = true;
    p.messageLogging = true;
    ASSERT_TRUE(SaveWizardSettings(p));
    DestinationSettings d = ReadDestinationSettings();
    EXPECT_EQ(d.hostName, "mail.example.com");
    EXPECT_EQ(d.port, 443);
    EXPECT_TRUE(d.secureCon);
    AdminConnectionSettings a = ReadAdminConnectionSettings();
    EXPECT_EQ(a.adminPort, 7072);
    EXPECT_TRUE(a.adminSecureCon);
    EXPECT_TRUE(ReadMessageLoggingSetting());
}

TEST_F(SettingsTest, SaveFailureIsLogged) {
    WriteFile(dir_ / "file", "x");
    // A registry path under a regular file cannot be created, so the save fails and writes a log
    // line naming the key.
    setenv("TALVEX_REGISTRY", (dir_ / "file" / "registry.reg").c_str(), 1);
    ASSERT_TRUE(OpenLogFile((dir_ / "log.txt").string()));
    EXPECT_FALSE(SaveWizardSettings(ImportParams()));
    CloseLogFile();
    std::string log = Contents(dir_ / "log.txt");
    EXPECT_NE(log.find("]: Windows Registry: HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration "), std::string::npos)
        << log;
}

TEST_F(SettingsTest, CorruptFileGivesDefaultsWithOneLogLineAndStaysUntilASave) {
    const std::string garbage = "[HKEY_CURRENT_USER\\Software\\Talvex]\n\"ErrorThreshold\"=dword:zz\n";
    WriteFile(registry_, garbage);
    ASSERT_TRUE(OpenLogFile((dir_ / "log.txt").string()));
    // The file is unreadable, so each read falls back to its default; all these reads together
    // produce only one log line, naming the file.
    EXPECT_EQ(ReadErrorThreshold(), 3);
    EXPECT_EQ(ReadMaxMessageSize(), 10485760u);
    DestinationSettings d = ReadDestinationSettings();
    EXPECT_EQ(d.port, 80);
    EXPECT_EQ(ReadAdminConnectionSettings().adminPort, 7071);
    CloseLogFile();
    EXPECT_EQ(Contents(registry_), garbage) << "reading never rewrites a corrupt file";
    std::string log = Contents(dir_ / "log.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(registry_), std::string::npos);

    ImportParams p;
    p.serverHost = "saved.example.com";
    ASSERT_TRUE(SaveWizardSettings(p));
    EXPECT_EQ(ReadDestinationSettings().hostName, "saved.example.com");
    // The save replaces the unreadable file, whose text is kept at the same path with .corrupt
    // appended.
    EXPECT_EQ(Contents(registry_ + ".corrupt"), garbage);
}

// One XML case. nullopt means the value must not be stored, except for host and port, which expect
// the values the test seeded.
struct ConfigCase {
    const char* name;
    const char* registry;  // inner XML of <Registry>
    std::optional<std::string> host;
    std::optional<uint32_t> port, secure, adminPort, adminSecure, logging;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigXml : public SettingsTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigXml, WritesTheRememberedValues) {
    const ConfigCase& c = GetParam();
    // What was remembered before.
    ASSERT_TRUE(Store().SetString(kPstMigrationKey, "HostName", "old.example.com").ok);
    ASSERT_TRUE(Store().SetDword(kPstMigrationKey, "Port", 8080).ok);
    fs::path xml = dir_ / "config.xml";
    WriteFile(xml, std::string("<?xml version=\"1.0\"?>\n<Config><Registry>") + c.registry + "</Registry></Config>\n");
    EXPECT_TRUE(ApplyRegistryConfigFile(xml.string()));
    // Host and port were seeded before the file is applied, so a missing entry must leave them as
    // they were.
    EXPECT_EQ(RememberedText("HostName"), c.host.value_or("old.example.com"));
    EXPECT_EQ(Remembered("Port"), c.port.value_or(8080));
    EXPECT_EQ(Remembered("SecureCon"), c.secure);
    EXPECT_EQ(Remembered("AdminPort"), c.adminPort);
    EXPECT_EQ(Remembered("AdminSecureCon"), c.adminSecure);
    EXPECT_EQ(Remembered("MessageLogging"), c.logging);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigXml,
    ::testing::Values(
        ConfigCase{"AllSix",
                   "<HostName>mail.example.com</HostName><Port>443</Port><SecureCon>1</SecureCon>"
                   "<AdminPort>7071</AdminPort><AdminSecureCon>1</AdminSecureCon><MessageLogging>1</MessageLogging>",
                   "mail.example.com", 443, 1, 7071, 1, 1},
        ConfigCase{"LocalhostEmptiesTheHost", "<HostName>localhost</HostName>", "", {}, {}, {}, {}, {}},
        ConfigCase{"LoopbackAddressEmptiesTheHost", "<HostName>127.0.0.1</HostName>", "", {}, {}, {}, {}, {}},
        ConfigCase{"LocalHostInOtherCaseIsKept", "<HostName>LocalHost</HostName>", "LocalHost", {}, {}, {}, {}, {}},
        ConfigCase{"EmptyPortLeavesThePort", "<Port></Port><SecureCon/>", {}, {}, {}, {}, {}, {}},
        ConfigCase{"NumbersFromLeadingDigits",
                   "<Port>8443abc</Port><SecureCon>yes</SecureCon><AdminPort> 7073</AdminPort>",
                   {},
                   8443,
                   0,
                   7073,
                   {},
                   {}},
        ConfigCase{"NothingKnown", "<Other>1</Other>", {}, {}, {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ConfigXmlThatDoesNotLoadChangesNothing) {
    ASSERT_TRUE(Store().SetDword(kPstMigrationKey, "Port", 8080).ok);
    std::string before = Contents(registry_);
    // A missing file and malformed XML both return false and leave the file as it was. A
    // well-formed file with a root other than Config returns true but writes nothing, as the Port
    // check at the end shows.
    EXPECT_FALSE(ApplyRegistryConfigFile((dir_ / "missing.xml").string()));
    WriteFile(dir_ / "bad.xml", "<Config><Registry><Port>1</Port></Registry>");
    EXPECT_FALSE(ApplyRegistryConfigFile((dir_ / "bad.xml").string()));
    WriteFile(dir_ / "other.xml", "<Settings><Registry><Port>1</Port></Registry></Settings>");
    EXPECT_TRUE(ApplyRegistryConfigFile((dir_ / "other.xml").string()));
    // An external entity is not fetched or expanded.
    WriteFile(dir_ / "secret.txt", "9999");
    WriteFile(dir_ / "entity.xml", "<?xml version=\"1.0\"?><!DOCTYPE Config [<!ENTITY e SYSTEM \"" +
                                       (dir_ / "secret.txt").string() +
                                       "\">]><Config><Registry><AdminPort>&e;</AdminPort></Registry></Config>");
    ApplyRegistryConfigFile((dir_ / "entity.xml").string());
    // The return value is not checked here; only that the number in secret.txt never reached
    // AdminPort.
    EXPECT_NE(Remembered("AdminPort"), 9999u);
    EXPECT_EQ(Remembered("Port"), 8080u);
}

TEST(LeadingInteger, ReadsLikeAtoi) {
    struct {
        const char* text;
        int32_t value;
    } cases[] = {{"443", 443},
                 {"8443abc", 8443},
                 {"  12", 12},
                 {"-1", -1},
                 {"+7", 7},
                 {"abc", 0},
                 {"", 0},
                 {"0x10", 0},
                 {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}};
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "0x10"
    // gives 0; out-of-range values clamp to INT32_MAX or INT32_MIN.
    for (const auto& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.value) << c.text;
}

TEST(ExecutableDirectory, IsTheDirectoryOfThisProgram) {
    // TALVEX_BINARY_DIR comes from the build. equivalent compares the files themselves, so
    // different spellings of the same path still match.
    EXPECT_EQ(fs::equivalent(ExecutableDirectory(), fs::path(TALVEX_BINARY_DIR) / "bin"), true);
}

}  // namespace
}  // namespace Talvex
