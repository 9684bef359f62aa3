// Typos in the configuration file are named with their place: a table of
// them, each with the message it must give and the line and column of what
// is wrong.
#include "app/config_check.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Talvex::App {
namespace {

// A valid file, one element a line, so each case can replace one line and
// know where its mistake is. Line 1 is <QVRImport>.
std::vector<std::string> ValidLines() {
    return {
        "<QVRImport>",
        "  <Account name='alice'><userName>alice@example.com</userName></Account>",
        "  <Account name='admin'><userName>admin@example.com</userName></Account>",
        "  <Server name='mail'><serverName>mail.example.com</serverName><sslEnabled>1</sslEnabled></Server>",
        "  <Options name='opt'><importJunk>0</importJunk><startDate>1/31/2020</startDate></Options>",
        "  <Data name='d'><PST>/p/a.pst</PST></Data>",
        "  <Import TargetAccount='alice' Server='mail' Data='d' Options='opt'/>",
        "</QVRImport>",
    };
}

// Joins the lines with a newline after each, so a 1-based index into the table equals the line the
// check reports. The raw text is passed along with the parsed document so that columns can be
// counted in it. EXPECT_FALSE only records a failure, so an unparsable case still runs the check.
std::vector<ConfigDiagnostic> Check(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    Xml::Document document = Xml::Document::Parse(text);
    EXPECT_FALSE(document.Empty()) << text;
    return CheckConfiguration(document, text);
}

// One table row names the line of the valid file to swap out and the finding that must result.
// `error` tells an error from a warning. `message` only has to appear somewhere in the finding's
// text.
struct TypoCase {
    const char* what;
    int line;  // the line replaced (1-based)
    std::string replacement;
    bool error;
    int column;           // where the finding points
    std::string message;  // a part of it
};

// Columns are 1-based and point at the start of the faulty name. For example, column 11 on the
// Import line is the T of TargetAcount: two spaces, '<', six letters of Import and a space come
// before it. The same one-line edit can give more than one finding, as the two TargetAcount rows
// show: a warning for the unknown attribute and an error for the missing one.
TEST(ConfigCheck, EveryTypoIsNamedWithItsLineAndColumn) {
    const TypoCase cases[] = {
        {"misspelt element", 2, "  <Acount name='alice'><userName>alice@example.com</userName></Acount>", false, 3,
         "unknown element <Acount> is not read (did you mean Account?)"},
        {"misspelt option", 5, "  <Options name='opt'><importMail>0</importMail></Options>", false, 23,
         "unknown option <importMail> in <Options> is not read (did you mean importMails?)"},
        {"flag written as a word", 5, "  <Options name='opt'><importJunk>true</importJunk></Options>", false, 23,
         "<importJunk>true</importJunk> reads as 0 (off)"},
        {"misspelt server element", 4,
         "  <Server name='mail'><serverName>m</serverName><sslEnable>0</sslEnable></Server>", false, 49,
         "unknown element <sslEnable> in <Server> is not read (did you mean sslEnabled?)"},
        {"misspelt Import attribute", 7, "  <Import TargetAcount='alice' Server='mail' Data='d' Options='opt'/>", false,
         11, "unknown attribute TargetAcount of <Import> is not read (did you mean TargetAccount?)"},
        {"required attribute missing", 7, "  <Import TargetAcount='alice' Server='mail' Data='d' Options='opt'/>", true,
         3, "<Import> lacks TargetAccount: it is not imported"},
        {"administrator set incomplete", 7,
         "  <Import AuthAccount='admin' TargetAccount='alice' Server='mail' Data='d' Options='opt'/>", true, 3,
         "<Import> lacks AdminPort and AdminSSLEnabled (AuthAccount, AdminPort and AdminSSLEnabled go together)"},
        {"reference to a server that is not there", 7,
         "  <Import TargetAccount='alice' Server='mial' Data='d' Options='opt'/>", true, 33,
         "Server=\"mial\" names no <Server> (did you mean mail?)"},
        {"reference to an account that is not there", 7,
         "  <Import TargetAccount='bob' Server='mail' Data='d' Options='opt'/>", true, 11,
         "TargetAccount=\"bob\" names no <Account> (there are admin or alice)"},
        {"data without a PST", 6, "  <Data name='d'/>", true, 47, "Data=\"d\": that <Data> (line 6) has no <PST>"},
        {"date in neither form", 5, "  <Options name='opt'><startDate>31/12/2020</startDate></Options>", true, 23,
         "startDate \"31/12/2020\" is not a date: write M/D/YYYY (1/31/2020) or YYYY-MM-DD (2020-01-31)"},
        {"date in the future", 5, "  <Options name='opt'><startDate>2999-01-01</startDate></Options>", true, 23,
         "startDate \"2999-01-01\" lies in the future"},
        {"upload connections out of range", 5,
         "  <Options name='opt'><uploadConnections>100</uploadConnections></Options>", false, 23,
         "uploadConnections \"100\" is not a number from 1 to 64: one connection uploads"},
        {"directory lookup without its server", 5,
         "  <Options name='opt'><ADLookup><ADSever>dc1</ADSever></ADLookup></Options>", false, 33,
         "unknown element <ADSever> in <ADLookup> is not read (did you mean ADServer?)"},
        {"a second account of the same name", 3, "  <Account name='alice'><userName>x@example.com</userName></Account>",
         false, 3, "<Account name=\"alice\"> comes after another of that name (line 2), which is the one used"},
        {"columns count characters, not bytes", 2,
         "<!-- \xC3\xA9\xC3\xA9 --><Acount name='alice'><userName>a@example.com</userName></Acount>", false, 12,
         "unknown element <Acount>"},
        {"a tag inside a comment is no element", 2,
         "  <!-- <Import TargetAccount='x'/> --><Acount name='alice'><userName>a</userName></Acount>", false, 39,
         "unknown element <Acount>"},
    };
    for (const TypoCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = ValidLines();
        lines[c.line - 1] = c.replacement;
        const auto found = Check(lines);
        const ConfigDiagnostic* match = nullptr;
        // The loop keeps the last finding whose message contains the expected text. A case
        // therefore passes even when its line gives other findings as well.
        for (const ConfigDiagnostic& d : found)
            if (d.message.find(c.message) != std::string::npos) match = &d;
        // On failure only the first finding is printed, to show what the check said instead.
        ASSERT_NE(match, nullptr) << "no finding says: " << c.message
                                  << "\nfound: " << (found.empty() ? std::string("nothing") : found.front().message);
        EXPECT_EQ(match->error, c.error);
        EXPECT_EQ(match->line, c.line == 6 && c.error ? 7 : c.line);  // a Data fault is found at the Import naming it
        EXPECT_EQ(match->column, c.column);
    }
}

// Both the valid lines and each example file shipped with the sources must give no finding. Each
// finding from an example fails the test with its own message.
TEST(ConfigCheck, AValidFileAndTheExamplesGiveNothing) {
    EXPECT_TRUE(Check(ValidLines()).empty());
    for (const char* example : {"single-user.xml", "multi-account.xml", "admin-import.xml", "directory-server.xml"}) {
        SCOPED_TRACE(example);
        const std::string text = TestSupport::ReadFile(std::string(TALVEX_SOURCE_DIR) + "/examples/" + example);
        Xml::Document document = Xml::Document::Parse(text);
        ASSERT_FALSE(document.Empty());
        for (const ConfigDiagnostic& d : CheckConfiguration(document, text)) ADD_FAILURE() << d.message;
    }
}

// The aggregate order is {error, line, column, message}. A column of 0 drops the column part, so
// the second case reads file:line: warning: message.
TEST(ConfigCheck, FindingsReadAsCompilersWriteThem) {
    EXPECT_EQ(DiagnosticText("import.xml", {true, 12, 5, "x"}), "import.xml:12:5: error: x");
    EXPECT_EQ(DiagnosticText("import.xml", {false, 3, 0, "y"}), "import.xml:3: warning: y");
    // Another root is the reader's to refuse; the check says nothing of it.
    Xml::Document other = Xml::Document::Parse("<Config><Acount/></Config>");
    // Only a document under the QVRImport root is examined. A misspelt element under another root
    // therefore yields an empty list.
    EXPECT_TRUE(CheckConfiguration(other, "<Config><Acount/></Config>").empty());
}

}  // namespace
}  // namespace Talvex::App
