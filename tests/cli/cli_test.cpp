// Every program follows the same command-line conventions, and its three
// descriptions (--help, the manual page, the bash completion) agree: a
// switch added to one and forgotten in another fails here.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "talvex_version.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Cli {
namespace {

using TestSupport::ReadFile;
using TestSupport::RunProgram;

// name -> path of every program this build has.
std::map<std::string, std::string> Programs() {
    // TALVEX_CLI_PROGRAMS is a string of comma-separated name=path pairs, so "a=/b/a,c=/b/c" gives
    // {a: /b/a, c: /b/c}. For an entry without '=', eq is npos: the name is the whole entry, and
    // because npos + 1 wraps to 0, the path is the whole entry too.
    std::map<std::string, std::string> programs;
    std::stringstream list(TALVEX_CLI_PROGRAMS);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        const size_t eq = entry.find('=');
        programs[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return programs;
}

std::string ManSource(const std::string& name) {
    return ReadFile(std::string(TALVEX_SOURCE_DIR) + "/docs/man/" + name + ".1.scd");
}

// The part of `text` from the line starting with `from` to the next line starting with `until`.
std::string Section(const std::string& text, const std::string& from, const std::string& until) {
    // The search includes the preceding line feed, so only headings at a line start match, and a
    // heading on the very first line of the text is not found. The end search starts one past
    // `start`, so the opening heading itself is not taken as the end. With from "# OPTIONS" and
    // until "# ", the section stops before the next top-level heading; "## " lines do not match
    // "\n# ".
    size_t start = text.find("\n" + from);
    if (start == std::string::npos) return "";
    size_t end = text.find("\n" + until, start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group = 1) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.insert((*it)[group].str());
    return found;
}

// Switches the manual page's OPTIONS section describes ("*--items*", "*-o* _BASE_").
std::set<std::string> ManSwitches(const std::string& name) {
    // Captures the text between asterisks that starts with one or two dashes and a letter. "*-o*
    // _BASE_" gives "-o" and "*--items*" gives "--items", while other bold text and switches
    // outside OPTIONS are left out.
    return Matches(Section(ManSource(name), "# OPTIONS", "# "), std::regex(R"(\*(-{1,2}[A-Za-z][-A-Za-z0-9]*)\*)"));
}

// What the installed completion offers after "<name> -".
std::set<std::string> CompletedSwitches(const std::string& name) {
    const std::string script = std::string(TALVEX_SOURCE_DIR) + "/packaging/bash-completion.bash";
    // Sources the script in a fresh bash and sets the state bash would have when completing "-"
    // after the program name. It then takes the function registered for the program from the -F
    // argument in `complete -p` output, calls it and prints COMPREPLY one entry per line. If
    // nothing is registered, $fn is empty, the one blank line printed is skipped below, and the
    // set comes back empty.
    const std::string command = "source '" + script + "'; COMP_WORDS=(" + name + " -); COMP_CWORD=1; " +
                                "fn=$(complete -p " + name + " | sed 's/.*-F \\([^ ]*\\).*/\\1/'); $fn; " +
                                "printf '%s\\n' \"${COMPREPLY[@]}\"";
    auto result = RunProgram({"/bin/bash", "-c", command});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::set<std::string> switches;
    std::stringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) switches.insert(line);
    return switches;
}

// Exit status numbers listed in a text block ("  0  every object was read", "*0*").
std::set<std::string> StatusNumbers(const std::string& block, const std::regex& pattern) {
    return Matches(block, pattern);
}

TEST(CommandLine, HelpVersionAndErrorsGoWhereTheyBelong) {
    for (const auto& [name, path] : Programs()) {
        SCOPED_TRACE(name);
        auto help = RunProgram({path, "--help"});
        EXPECT_EQ(help.exitStatus, 0);
        // rfind with position 0 can only match at the start, so this checks that the help text
        // begins with "Usage: <name>".
        EXPECT_EQ(help.out.rfind("Usage: " + name, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        auto version = RunProgram({path, "--version"});
        EXPECT_EQ(version.exitStatus, 0);
        EXPECT_EQ(version.out, name + " " + TALVEX_VERSION + "\n");
        EXPECT_EQ(version.err, "");

        auto wrong = RunProgram({path, "--no-such-switch"});
        // An unknown switch must exit with 2 and print nothing on standard output. Standard error
        // must name both the bad switch and the "<name> --help" hint.
        EXPECT_EQ(wrong.exitStatus, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_NE(wrong.err.find("--no-such-switch"), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find(name + " --help"), std::string::npos) << wrong.err;
    }
}

TEST(CommandLine, HelpManualPageAndCompletionNameTheSameSwitches) {
    for (const auto& [name, path] : Programs()) {
        SCOPED_TRACE(name);
        const std::set<std::string> manual = ManSwitches(name);
        ASSERT_FALSE(manual.empty()) << "no OPTIONS in docs/man/" << name << ".1.scd";
        const std::string help = RunProgram({path, "--help"}).out;
        const std::set<std::string> completed = CompletedSwitches(name);
        // Each manual switch must appear in --help as a whole word: after the start, a blank or a
        // comma, and before a blank, comma, '=' or the end. This way "--item" is not found inside
        // "--items". Switch names are only dashes, letters and digits, which are literal in the
        // regex.
        for (const std::string& s : manual) {
            EXPECT_TRUE(std::regex_search(help, std::regex("(^|[\\s,])" + s + "([\\s,=]|$)")))
                << s << " is in the manual page but not in --help";
            EXPECT_TRUE(completed.count(s)) << s << " is in the manual page but not completed";
        }
        // The reverse check runs only against the completion, so a switch that --help names but
        // the manual and completion both lack is not caught here.
        for (const std::string& s : completed) EXPECT_TRUE(manual.count(s)) << s << " is completed but not documented";
    }
}

TEST(CommandLine, HelpAndManualPageListTheSameExitStatuses) {
    for (const auto& [name, path] : Programs()) {
        SCOPED_TRACE(name);
        const std::string help = RunProgram({path, "--help"}).out;
        const size_t at = help.find("Exit status:");
        ASSERT_NE(at, std::string::npos);
        // Help lists a status as a line of two spaces, the number and two spaces; the manual lists
        // it as a line starting with the number in asterisks. Only the help text from "Exit
        // status:" on is searched, so indented numbers earlier in the help do not count.
        const auto fromHelp = StatusNumbers(help.substr(at), std::regex(R"(\n  (\d+)  )"));
        const auto fromManual =
            StatusNumbers(Section(ManSource(name), "# EXIT STATUS", "# "), std::regex(R"(\n\*(\d+)\*)"));
        EXPECT_FALSE(fromHelp.empty());
        EXPECT_EQ(fromHelp, fromManual);
    }
}

TEST(CommandLine, EveryManualPageRendersWithoutWarnings) {
    for (const auto& [name, path] : Programs()) {
        SCOPED_TRACE(name);
        // The rendered page from the build directory is checked, not the .scd source. Setting the
        // pagers to cat keeps man from waiting for input, and MANWIDTH fixes the line width so the
        // output does not depend on the terminal.
        const std::string page = std::string(TALVEX_BINARY_DIR) + "/man/" + name + ".1";
        auto shown =
            RunProgram({"/usr/bin/man", "--warnings", "-l", page}, {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
        EXPECT_EQ(shown.exitStatus, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        // A heading counts if its word appears anywhere in the rendered text.
        for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
            EXPECT_NE(shown.out.find(heading), std::string::npos) << heading;
        EXPECT_NE(shown.out.find("--help"), std::string::npos);
    }
}

}  // namespace
}  // namespace Talvex::Cli
