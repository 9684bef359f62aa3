/*
 * Tests ConfigXMLParser, which reads an import configuration from disk, along with the helpers
 * ParsePort and ParseStartDate. The parser is used in a fixed order. It is built from a path and a
 * working directory, Init reads and validates the file, LoadImportNode selects one Import element
 * by index, and CheckFields fills ImportParams. CheckFields calls a supplied function whenever a
 * password has to be typed. Each test loads the message catalog and logs to its own file, so it
 * can check both the returned error text and what was logged. Configurations are assembled from
 * valid fragments, and each case replaces only the fragment it examines.
 */
#include "app/config_xml.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "core/catalog.h"
#include "core/log.h"
#include "tests/directory/contoso_directory.h"
#include "tests/support/temp_dir.h"

namespace Talvex::App {
namespace {

using TestSupport::TempDir;

// Valid building blocks; each case replaces what it is about.
const char* kAccounts =
    "<Account name='user'><userName>user@example.com</userName><password>secret</password></Account>"
    "<Account name='admin'><userName>admin@example.com</userName><password>adminpw</password></Account>";
const char* kServer = "<Server name='srv'><serverName>mail.example.com</serverName></Server>";
const char* kOptions = "<Options name='opt'/>";
const char* kData = "<Data name='d'><PST>/data/a.pst</PST><PST>/data/b.pst</PST></Data>";
const char* kImport = "<Import TargetAccount='user' Server='srv' Data='d' Options='opt'/>";

// Wraps a body in the QVRImport root, which the parser requires of every configuration.
std::string Config(const std::string& body) { return "<QVRImport>" + body + "</QVRImport>"; }

// Builds a complete configuration that loads. Each argument replaces one fragment, and the
// defaults give a file that loads as it stands.
std::string Standard(const std::string& import = kImport, const std::string& options = kOptions,
                     const std::string& server = kServer) {
    return Config(std::string(kAccounts) + server + options + kData + import);
}

class ConfigXmlTest : public ::testing::Test {
protected:
    // The catalog is loaded before any parser runs, so MessageCatalog::Text in the expectations
    // yields the same words as the parser's errors. Each test logs to a file inside its own
    // temporary directory.
    void SetUp() override {
        MessageCatalog::LoadLanguage(0);
        logPath_ = dir_.Path() + "/test.log";
        OpenLogFile(logPath_);
    }
    // Closing the log lets the next test's SetUp open a fresh file.
    void TearDown() override { CloseLogFile(); }

    // Reads the whole log written so far. Checks search it for a substring, so any earlier entry
    // in the same test also counts.
    std::string Log() const { return TestSupport::ReadFile(logPath_); }

    // Loads `xml`, validates, selects the first Import element and fills params.
    bool Fill(const std::string& xml, ImportParams& params, int* prompts = nullptr) {
        // Every call writes to the same file name, replacing the previous contents.
        ConfigXMLParser parser(dir_.Write("import.xml", xml), dir_.Path());
        std::string error;
        // Short-circuiting means LoadImportNode runs only after Init succeeds. A failure in either
        // step fails the test, while a false result from CheckFields is returned for the caller to
        // assert.
        if (!parser.Init(error) || !parser.LoadImportNode(0, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        // The prompt answers "typed" and, when a counter is given, counts how many times it was
        // asked.
        return parser.CheckFields(params, [prompts] {
            if (prompts) ++*prompts;
            return std::string("typed");
        });
    }

    TempDir dir_;
    std::string logPath_;
};

struct InitCase {
    const char* what;
    std::string xml;
    std::string expected;  // catalog key, or literal text after "="
};

TEST_F(ConfigXmlTest, ValidationErrorsNameTheirCause) {
    // Every case must fail in Init itself, and the error must equal the expected text exactly. An
    // Import that lacks Data, or has AuthAccount without AdminPort, is not selected at all, so
    // such a file has no Import. The last two rows put quotes and brackets in names. The error
    // repeats the whole string, so it is matched as one literal name and cannot select another
    // element.
    const InitCase cases[] = {
        {"no import element", Config(std::string(kAccounts) + kServer + kOptions + kData), "=No import node found"},
        {"import lacking Data is not selected",
         Config(std::string(kAccounts) + kServer + kOptions + kData +
                "<Import TargetAccount='user' Server='srv' Options='opt'/>"),
         "=No import node found"},
        {"auth account without AdminPort is not selected",
         Standard("<Import AuthAccount='admin' AdminSSLEnabled='1' TargetAccount='user' Server='srv' Data='d' "
                  "Options='opt'/>"),
         "=No import node found"},
        {"unknown target account", Standard("<Import TargetAccount='nobody' Server='srv' Data='d' Options='opt'/>"),
         "ERR_ACCOUNTNODE+nobody"},
        {"account without userName",
         Config(std::string("<Account name='user'><password>x</password></Account>") + kServer + kOptions + kData +
                kImport),
         "ERR_ACCOUNTNODE+user"},
        {"unknown options", Standard("<Import TargetAccount='user' Server='srv' Data='d' Options='other'/>"),
         "ERR_OPTIONS_NODE+other"},
        {"ADLookup without ADServer",
         Standard(kImport, "<Options name='opt'><ADLookup><ADUser>u</ADUser></ADLookup></Options>"),
         "ERR_OPTIONS_NODE+opt"},
        {"data without PST", Config(std::string(kAccounts) + kServer + kOptions + "<Data name='d'/>" + kImport),
         "ERR_DATA_NODE+d"},
        {"server without serverName", Standard(kImport, kOptions, "<Server name='srv'><port>1</port></Server>"),
         "ERR_SERVER_NODE+srv"},
        {"quote in a name cannot widen the match",
         Standard("<Import TargetAccount='x\" or \"1\"=\"1' Server='srv' Data='d' Options='opt'/>"),
         "ERR_ACCOUNTNODE+x\" or \"1\"=\"1"},
        {"bracket in a name cannot widen the match",
         Standard("<Import TargetAccount='user' Server=\"srv'] | //*[@name='srv\" Data='d' Options='opt'/>"),
         "ERR_SERVER_NODE+srv'] | //*[@name='srv"},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigXMLParser parser(dir_.Write("import.xml", c.xml), dir_.Path());
        std::string error;
        EXPECT_FALSE(parser.Init(error));
        std::string expected = c.expected;
        // A leading '=' marks literal text. "KEY+rest" expects the catalog text for KEY followed
        // by rest, so "ERR_DATA_NODE+d" expects that text followed by d. Anything else is a bare
        // catalog key. Every row is non-empty, so reading expected[0] is in range.
        if (expected[0] == '=') {
            expected = expected.substr(1);
        } else if (size_t plus = expected.find('+'); plus != std::string::npos) {
            expected = MessageCatalog::Text(expected.substr(0, plus)) + expected.substr(plus + 1);
        } else {
            expected = MessageCatalog::Text(expected);
        }
        EXPECT_EQ(error, expected);
    }
    // This is checked once, after the loop, so it only requires that some case logged the message.
    EXPECT_NE(Log().find("Invalid file : No import node in the XML"), std::string::npos);
}

struct MalformedCase {
    const char* what;
    std::string xml;
    std::string where;   // "line L, column C"
    std::string reason;  // part of libxml2's words
};

// A file that is not XML is reported with the place and the reason the XML
// reader gives, not as a failure to initialise something.
TEST_F(ConfigXmlTest, MalformedFilesAreReportedWithLineAndReason) {
    const MalformedCase cases[] = {
        {"cut off", "<QVRImport>\n<Import", "line 2, column 8", "Import"},
        {"tags that do not match", "<QVRImport>\n\n  <Server></Data>\n</QVRImport>", "line 3, column 18", "mismatch"},
        {"not XML at all", "port=443\n", "line 1, column 1", "Start tag expected"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.Write("import.xml", c.xml);
        ConfigXMLParser parser(path, dir_.Path());
        std::string error;
        EXPECT_FALSE(parser.Init(error));
        // rfind with position 0 returns 0 only if the error starts with the prefix. The reader's
        // reason follows the prefix, and only part of it is compared because its wording comes
        // from libxml2.
        EXPECT_EQ(error.rfind("The configuration file " + path + " is not well-formed XML: " + c.where + ": ", 0), 0u)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_NE(Log().find("Provided configuration file is not in correct format."), std::string::npos);
}

// A well-formed file with another root is refused by Init, and the message names the root that was
// found.
TEST_F(ConfigXmlTest, AnotherRootElementIsNotAConfiguration) {
    const std::string path = dir_.Write(
        "import.xml", "<Settings>" + std::string(kAccounts) + kServer + kOptions + kData + kImport + "</Settings>");
    ConfigXMLParser parser(path, dir_.Path());
    std::string error;
    EXPECT_FALSE(parser.Init(error));
    EXPECT_EQ(error, "The configuration file " + path +
                         " has the root element <Settings>; an import configuration starts with <QVRImport>");
}

struct PortCase {
    const char* text;
    std::optional<int> port;  // nullopt: the Import element is not usable
};

// Each text is checked three ways: directly through ParsePort, as the Server's port and as the
// Import's AdminPort. All three must agree. An empty text or "0" gives 443. Values above 65535,
// negative values, trailing letters, hex and overlong digit strings make the Import unusable.
TEST_F(ConfigXmlTest, PortsOutsideTheRangeAreRefused) {
    const PortCase cases[] = {
        {"", 443},     {"0", 443}, {"1", 1},      {" 8080\n", 8080},   {"65535", 65535},   {"65536", {}},
        {"70000", {}}, {"-1", {}}, {"8080x", {}}, {"99999999999", {}}, {"4294967739", {}}, {"0x1bb", {}},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePort(c.text), c.port);
        // In the admin pass the Server's port element is left empty, so only AdminPort carries the
        // text. In the other pass the Import has no administrator attributes.
        for (bool admin : {false, true}) {
            const std::string server = "<Server name='srv'><serverName>h</serverName><port>" +
                                       std::string(admin ? "" : c.text) + "</port></Server>";
            const std::string import =
                admin ? "<Import AuthAccount='admin' AdminPort='" + std::string(c.text) +
                            "' AdminSSLEnabled='1' TargetAccount='user' Server='srv' Data='d' Options='opt'/>"
                      : std::string(kImport);
            ConfigXMLParser parser(dir_.Write("import.xml", Standard(import, kOptions, server)), dir_.Path());
            std::string error;
            // Init and LoadImportNode succeed even when a port is bad, because the port is judged
            // only in CheckFields.
            ASSERT_TRUE(parser.Init(error)) << error;
            ASSERT_TRUE(parser.LoadImportNode(0, error)) << error;
            ImportParams params;
            const bool usable = parser.CheckFields(params, [] { return std::string("typed"); });
            EXPECT_EQ(usable, c.port.has_value()) << (admin ? "AdminPort" : "port");
            if (usable) {
                EXPECT_EQ(admin ? params.adminPort : params.serverPort, *c.port);
            }
        }
    }
    // Only the 70000 case is looked for in the log. Its message names both the text and the
    // Server.
    EXPECT_NE(Log().find("The port \"70000\" of Server \"srv\" is not a port number (1 to 65535)."), std::string::npos);
}

struct HostileCase {
    const char* what;
    std::string path;
    std::string reason;  // what the error says after the path
};

// A configuration path that names something other than a file is refused at
// once, without being read or waited on; a file that is too large too.
TEST_F(ConfigXmlTest, PathsThatAreNotUsableFilesAreRefusedAtOnce) {
    // Each kind of unusable path is actually created here: a FIFO, a link that points to itself, a
    // file that is too large and a file with mode 0.
    const std::string fifo = dir_.Path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir_.Path() + "/loop.xml";
    // Creating a symlink whose target is its own path makes any open of it fail with too many
    // levels of symbolic links.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    // The file is extended to one byte past kMaxConfigBytes. The expected message gives 16777217
    // bytes, so the limit is 16 MiB, that is 16777216 bytes.
    const std::string large = dir_.Write("large.xml", "<QVRImport>");
    ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kMaxConfigBytes) + 1), 0);  // sparse
    const std::string unreadable = dir_.Write("unreadable.xml", Standard());
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    std::vector<HostileCase> cases = {
        {"named pipe", fifo, "it is a named pipe (FIFO), not a regular file"},
        {"endless device", "/dev/zero", "it is a device, not a regular file"},
        {"device", "/dev/null", "it is a device, not a regular file"},
        {"directory", dir_.Path(), "it is a directory, not a file"},
        {"symbolic link loop", loop, "Too many levels of symbolic links"},
        {"too large", large, "it is larger than 16 MiB (16777217 bytes)"},
        {"nonexistent", dir_.Path() + "/absent/none.xml", "No such file or directory"},
    };
    // The superuser reads whatever the mode says; then the file simply loads.
    if (geteuid() != 0) cases.push_back({"unreadable", unreadable, "Permission denied"});
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The working directory passed does not exist, so looking the file up by name there finds
        // nothing in any case.
        ConfigXMLParser parser(c.path, "/nonexistent-directory");
        std::string error;
        EXPECT_FALSE(parser.Init(error));
        // The reason after "cannot be used:" is either the parser's own words or the system's
        // error text.
        EXPECT_EQ(error, "The configuration file " + c.path + " cannot be used: " + c.reason);
        // A refused Init leaves the parser not loaded.
        EXPECT_FALSE(parser.Loaded());
    }
    // The superuser can read the mode-0 file, so in that case the same file must load.
    if (geteuid() == 0) {
        ConfigXMLParser parser(unreadable, "/nonexistent-directory");
        std::string error;
        EXPECT_TRUE(parser.Init(error)) << error;
    }
}

// When the given path does not exist, Init looks for a file with the same base name in the working
// directory. If one is there, Init uses it, logs the new path and reports it through Path.
TEST_F(ConfigXmlTest, MissingFileIsLookedUpByNameInTheWorkingDirectory) {
    TempDir cwd;
    cwd.Write("found.xml", Standard());
    ConfigXMLParser parser(dir_.Path() + "/elsewhere/found.xml", cwd.Path());
    std::string error;
    EXPECT_TRUE(parser.Init(error)) << error;
    EXPECT_EQ(parser.Path(), cwd.Path() + "/found.xml");
    EXPECT_NE(Log().find("New Config XML Path : " + cwd.Path() + "/found.xml"), std::string::npos);

    // When the name is not in the working directory either, the error still names the path that
    // was given.
    ConfigXMLParser missing(dir_.Path() + "/absent.xml", cwd.Path());
    EXPECT_FALSE(missing.Init(error));
    EXPECT_EQ(error, "The configuration file " + dir_.Path() + "/absent.xml cannot be used: No such file or directory");
}

// Leaving Options and Server mostly empty exposes the defaults. These are port 443, SSL on, every
// item kind imported, header-only import on, message logging off and one upload connection. The
// target account also authenticates, with its own password. A missing sslEnabled is logged as
// taking its default.
TEST_F(ConfigXmlTest, DefaultsAndOptionFlags) {
    ImportParams params;
    ASSERT_TRUE(Fill(Standard(), params));
    EXPECT_EQ(params.serverHost, "mail.example.com");
    EXPECT_EQ(params.serverPort, 443);
    EXPECT_TRUE(params.useSsl);
    EXPECT_NE(Log().find("Unable to get text for node QVRImport/Server[@name=\"srv\"]/sslEnabled.Setting to default."),
              std::string::npos);
    EXPECT_TRUE(params.importMails && params.importContacts && params.importCalendar && params.importTasks);
    EXPECT_TRUE(params.importHeaderOnly);
    EXPECT_FALSE(params.messageLogging);
    EXPECT_EQ(params.targetAccount, "user@example.com");
    EXPECT_EQ(params.authAccount, "user@example.com");
    EXPECT_EQ(params.password, "secret");
    EXPECT_FALSE(params.adminMode);
    EXPECT_FALSE(params.hasStartDate);
    EXPECT_EQ(params.uploadConnections, 1);

    // Flags are read by their leading digits: "7x" turns messageLogging on, "no" reads as 0, and
    // an empty element keeps the default. importPartialMalis set to 0 clears importHeaderOnly.
    // InvalidSSLOk sets both certificate flags.
    ImportParams set;
    ASSERT_TRUE(Fill(
        Standard(kImport,
                 "<Options name='opt'><importMails>0</importMails><importPartialMalis>0</importPartialMalis>"
                 "<messageLogging>7x</messageLogging><InvalidSSLOk>1</InvalidSSLOk>"
                 "<importJunk>no</importJunk><importTasks></importTasks>"
                 "<uploadConnections>6</uploadConnections></Options>",
                 "<Server name='srv'><serverName>h</serverName><port>8080</port><sslEnabled>0</sslEnabled></Server>"),
        set));
    EXPECT_FALSE(set.importMails);
    EXPECT_FALSE(set.importHeaderOnly);
    EXPECT_TRUE(set.messageLogging);
    EXPECT_TRUE(set.acceptInvalidCert && set.adminAcceptInvalidCert);
    EXPECT_FALSE(set.importJunk);  // text without leading digits reads as 0
    EXPECT_TRUE(set.importTasks);  // empty text takes the default
    EXPECT_EQ(set.uploadConnections, 6);
    EXPECT_EQ(set.serverPort, 8080);
    EXPECT_FALSE(set.useSsl);
}

// AuthAccount makes this an administrator import that authenticates as the named account.
// AdminPort 0 and an empty AdminSSLEnabled fall back to 443 and SSL on. The admin account has no
// password, so the prompt is asked exactly once and its answer becomes the password. An
// organizerEmail on the target account turns on organizer conversion, keyed by that account's
// userName.
TEST_F(ConfigXmlTest, AdminImportAndPasswordPrompt) {
    ImportParams params;
    int prompts = 0;
    ASSERT_TRUE(Fill(Config(std::string("<Account name='user'><userName>user</userName>"
                                        "<organizerEmail>old@corp.example</organizerEmail></Account>"
                                        "<Account name='admin'><userName>admin@example.com</userName></Account>") +
                            kServer + kOptions + kData +
                            "<Import AuthAccount='admin' AdminPort='0' AdminSSLEnabled='' TargetAccount='user' "
                            "Server='srv' Data='d' Options='opt'/>"),
                     params, &prompts));
    EXPECT_TRUE(params.adminMode);
    EXPECT_EQ(params.authAccount, "admin@example.com");
    EXPECT_EQ(params.adminPort, 443);
    EXPECT_TRUE(params.adminSsl);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(params.password, "typed");
    EXPECT_TRUE(params.convertOrganizer);
    ASSERT_EQ(params.organizerAddresses.size(), 1u);
    EXPECT_EQ(params.organizerAddresses.begin()->first, "user");
    EXPECT_EQ(params.organizerAddresses.begin()->second, "old@corp.example");
}

// The same ImportParams object is reused for the second Import, which has no administrator
// attributes. CheckFields must therefore reset adminMode and authenticate as the target account
// with its own password, rather than keep what the first Import set. The PST list keeps document
// order.
TEST_F(ConfigXmlTest, LaterImportDoesNotInheritTheAdministrator) {
    ConfigXMLParser parser(
        dir_.Write("import.xml",
                   Standard("<Import AuthAccount='admin' AdminPort='7071' AdminSSLEnabled='0' TargetAccount='user' "
                            "Server='srv' Data='d' Options='opt'/>"
                            "<Import TargetAccount='user' Server='srv' Data='d' Options='opt'/>")),
        dir_.Path());
    std::string error;
    ASSERT_TRUE(parser.Init(error)) << error;
    ASSERT_EQ(parser.ImportCount(), 2u);
    ImportParams params;
    auto noPrompt = [] { return std::string(); };
    ASSERT_TRUE(parser.LoadImportNode(0, error));
    ASSERT_TRUE(parser.CheckFields(params, noPrompt));
    EXPECT_TRUE(params.adminMode);
    EXPECT_EQ(params.adminPort, 7071);
    EXPECT_FALSE(params.adminSsl);
    ASSERT_TRUE(parser.LoadImportNode(1, error));
    ASSERT_TRUE(parser.CheckFields(params, noPrompt));
    EXPECT_FALSE(params.adminMode);
    EXPECT_EQ(params.authAccount, "user@example.com");
    EXPECT_EQ(params.password, "secret");
    EXPECT_EQ(parser.GetPstList(), (std::vector<std::string>{"/data/a.pst", "/data/b.pst"}));
}

// An empty serverName, or an empty userName on the target account, makes CheckFields return false
// and log which value is missing.
TEST_F(ConfigXmlTest, RequiredValuesMissing) {
    ImportParams params;
    ASSERT_FALSE(Fill(Standard(kImport, kOptions, "<Server name='srv'><serverName/></Server>"), params));
    EXPECT_NE(Log().find("Unable to get Talvex Server Name from the XML."), std::string::npos);
    ASSERT_FALSE(
        Fill(Config(std::string("<Account name='user'><userName/></Account>") + kServer + kOptions + kData + kImport),
             params));
    EXPECT_NE(Log().find("Unable to get Target Account from the XML."), std::string::npos);
    // Values are only read below the root the paths start with: another root is refused at once.
    ConfigXMLParser other(dir_.Write("import.xml", "<Other>" + std::string(kAccounts) + kServer + kOptions + kData +
                                                       kImport + "</Other>"),
                          dir_.Path());
    std::string error;
    EXPECT_FALSE(other.Init(error));
}

// Two forms are accepted: month/day/year with or without leading zeros, and year-month-day with
// two-digit month and day. A leap day is accepted only in a leap year. A date in the future fails
// with its own log message.
TEST_F(ConfigXmlTest, StartDate) {
    struct Case {
        const char* text;
        bool ok;
        const char* logged;
    } cases[] = {
        {"01/15/2013", true, nullptr},
        {"2/29/2012", true, nullptr},
        {"12/31/2099", false, "Specified Start Date is not valid.The Start Date must not be in future."},
        {"2013-01-01", true, nullptr},  // ISO 8601 as well
        {"2012-02-29", true, nullptr},
        {"2013-02-29", false, "Specified Start Date is not a valid."},
        {"2013-13-01", false, "Specified Start Date is not a valid."},
        {"2013-1-1", false, "Specified Start Date is not a valid."},
        {"20130101", false, "Specified Start Date is not a valid."},
        {"2099-12-31", false, "Specified Start Date is not valid.The Start Date must not be in future."},
        {"31/12", false, "Specified Start Date is not a valid."},
        {"31/12/2013", false, "Specified Start Date is not a valid."},
        {"2/29/2013", false, "Specified Start Date is not a valid."},
        {"1/x/2013", false, "Specified Start Date is not a valid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ImportParams params;
        bool ok =
            Fill(Standard(kImport, std::string("<Options name='opt'><startDate>") + c.text + "</startDate></Options>"),
                 params);
        EXPECT_EQ(ok, c.ok);
        // The log is shared by all cases, so a message found here may come from an earlier case
        // with the same text.
        if (c.logged) {
            EXPECT_NE(Log().find(c.logged), std::string::npos);
        }
        if (c.ok) {
            EXPECT_TRUE(params.hasStartDate);
        }
    }
    // 15 January 2013 00:00 UTC as a file time, in either form.
    EXPECT_EQ(ParseStartDate("01/15/2013"), 130026816000000000ull);
    EXPECT_EQ(ParseStartDate("2013-01-15"), 130026816000000000ull);
}

// A directory user without a password in the file is asked for one, and the
// answer is tried on the directory the options name before the import starts.
TEST_F(ConfigXmlTest, PromptedDirectoryPasswordIsTriedOnTheConfiguredDirectory) {
    // Starts the directory server fixture. ADLookup names its URL and a reader DN but gives no
    // password, so CheckFields has to prompt for one.
    auto slapd = Fixture::StartContoso();
    ASSERT_TRUE(slapd->Running());
    const std::string options = "<Options name='opt'><ADLookup><ADServer>" + slapd->Url() + "</ADServer><ADUser>" +
                                Fixture::kReaderDn + "</ADUser></ADLookup></Options>";
    struct Case {
        std::string typed;
        bool accepted;
    };
    for (const Case& c : {Case{Fixture::kReaderPassword, true}, Case{"wrong", false}}) {
        SCOPED_TRACE(c.typed);
        ConfigXMLParser parser(dir_.Write("import.xml", Standard(kImport, options)), dir_.Path());
        std::string error;
        ASSERT_TRUE(parser.Init(error) && parser.LoadImportNode(0, error)) << error;
        ImportParams params;
        int prompts = 0;
        // The comma operator counts the call and then returns the typed text. CheckFields returns
        // true only when the typed password is accepted by the directory. On refusal adPassword is
        // left empty.
        EXPECT_EQ(parser.CheckFields(params, [&] { return ++prompts, c.typed; }), c.accepted);
        EXPECT_EQ(prompts, 1);
        EXPECT_EQ(params.adPassword, c.accepted ? c.typed : "");
    }
    // Exactly two binds are made as the reader, one per case, so each answer is tried once,
    // whether it is right or wrong.
    EXPECT_EQ(slapd->CountBinds(Fixture::kReaderDn), 2);
    // 49: invalid credentials.
    EXPECT_NE(Log().find("Failed to open Active Directory Search Object. Error Code:31"), std::string::npos) << Log();
}

}  // namespace
}  // namespace Talvex::App
