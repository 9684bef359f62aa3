// qvr-import against talvex-sim: what the configuration file asks for
// arrives in the simulator's mailboxes, and what goes wrong is said.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPstDir = TALVEX_TESTDATA_DIR "/pst";
const std::string kSample = kPstDir + "/outlook-sample.pst";
// The sample's mails; the fault test below finds them as 8 in /Inbox and 6 in /Sent.
constexpr size_t kSampleMails = 14;

// What readpst, an independent reader, finds: mails per folder, with the
// special folders under the names the server gives them.
std::map<std::string, size_t> ReadpstMailsByFolder(const std::string& pst, const std::string& scratch) {
    fs::create_directories(scratch);
    // Both paths are put in single quotes for the shell, so a space in either one stays part of
    // the path.
    std::string command = "readpst -e -j 0 -q -o '" + scratch + "' '" + pst + "' >/dev/null 2>&1";
    // readpst fails on stores with nothing in them; what it wrote is what counts.
    // Its parallel jobs (the default) can lose an item under load: one job.
    (void)std::system(command.c_str());
    static const std::map<std::string, std::string> kSpecial = {{"Inbox", "Inbox"},
                                                                {"Sent Items", "Sent"},
                                                                {"Deleted Items", "Trash"},
                                                                {"Junk E-mail", "Junk"},
                                                                {"Drafts", "Drafts"}};
    std::map<std::string, size_t> counts;
    // Each .eml file counts once, toward the folder it was written into below scratch.
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        if (entry.path().extension() != ".eml") continue;
        // For example, scratch/Sample/Sent Items/Archive/3.eml gives Sample/Sent Items/Archive.
        // The first part is the store and is dropped, so the path becomes /Sent/Archive.
        fs::path folder = fs::relative(entry.path().parent_path(), scratch);
        auto part = folder.begin();
        ++part;  // the store's own name
        std::string path;
        bool first = true;
        for (; part != folder.end(); ++part) {
            std::string name = part->string();
            // Only the top-level folder is renamed. A subfolder called Inbox further down keeps
            // its own name.
            if (first && kSpecial.count(name)) name = kSpecial.at(name);
            first = false;
            path += "/" + name;
        }
        ++counts[path];
    }
    return counts;
}

// Each PST gets its own simulator and sandbox, so one file's mails never count toward another's.
TEST(ImportE2E, EverySharedPstArrivesInTheRightFolders) {
    std::vector<std::string> psts;
    for (const auto& entry : fs::directory_iterator(kPstDir))
        if (entry.path().extension() == ".pst") psts.push_back(entry.path().string());
    // Sorting the files keeps the order of the traced runs the same every time.
    std::sort(psts.begin(), psts.end());
    // An empty directory would let the loop pass without checking a single file.
    ASSERT_FALSE(psts.empty());
    for (const std::string& pst : psts) {
        SCOPED_TRACE(pst);
        auto sim = StartSim();
        Sandbox box;
        ConfigParts parts;
        parts.port = sim->Port();
        parts.psts = {pst};
        RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
        // Only an exit status of -1 is refused here. The per-folder comparison below is what
        // decides the case.
        EXPECT_NE(run.exitStatus, -1) << run.output;
        EXPECT_NE(run.output.find("See " + box.CommandLineLog() + " for details."), std::string::npos) << run.output;
        // readpst writes into its own scratch directory inside the same sandbox, after the import
        // has ended.
        std::map<std::string, size_t> expected = ReadpstMailsByFolder(pst, box.Root() + "/readpst");
        // The comparison is made per folder path, so a mail stored in the wrong folder fails even
        // when the totals agree.
        EXPECT_EQ(MailsByFolder(Mailbox(sim->State(), "user@example.com")), expected) << ReadFile(box.CommandLineLog());
        // Every stored message is well-formed MIME with headers and a body.
        const json stored = Mailbox(sim->State(), "user@example.com").at("messages");
        for (const json& m : stored) {
            auto mime = sim->MessageMime("user@example.com", m.at("id").get<int64_t>());
            ASSERT_TRUE(mime.has_value());
            // The empty line separates the MIME headers from the body. A message without it has
            // headers only.
            EXPECT_NE(mime->find("\r\n\r\n"), std::string::npos);
        }
    }
}

TEST(ImportE2E, SecondRunSkipsWhatTheFirstImported) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample, kSample};  // the same file twice: the second import finds it done
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // After both passes the mailbox holds the sample's mails exactly once, so the second pass
    // added nothing.
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), kSampleMails);
    std::string log = ReadFile(box.CommandLineLog());
    // Both passes are logged as processed and as arrived, so the second was not refused at the
    // start; it ran through and stored nothing new.
    EXPECT_EQ(Count(log, "Processing " + kSample), 2u);
    EXPECT_EQ(Count(log, "Work arrived..." + kSample + " user@example.com"), 2u);
}

TEST(ImportE2E, MissingPstIsSkippedAndRelativePathFoundInWorkingDirectory) {
    auto sim = StartSim();
    Sandbox box;
    fs::create_directory(box.Root() + "/cwd");
    fs::create_symlink(kSample, box.Root() + "/cwd/relative.pst");
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {box.Root() + "/absent.pst", "relative.pst"};
    // The third argument sets the working directory to cwd, where relative.pst is a link to the
    // sample. The option is spelled with a slash here instead of a dash.
    RunResult run = RunQvrImport(box, {"/NoPause", box.Write("import.xml", ConfigXml(parts))}, box.Root() + "/cwd");
    EXPECT_NE(run.output.find("No such file or directory:" + box.Root() + "/absent.pst\n"), std::string::npos)
        << run.output;
    // Status 3 comes from the missing file alone: the relative file still brings in all of the
    // sample's mails.
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), kSampleMails);
}

TEST(ImportE2E, AdministratorImportsIntoAnotherAccount) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    // AuthAccount logs on as admin through the admin port of the same simulator with SSL off, and
    // TargetAccount names the mailbox that receives the mails.
    parts.import = "<Import AuthAccount='admin' AdminPort='" + std::to_string(sim->Port()) +
                   "' AdminSSLEnabled='0' TargetAccount='user' Server='sim' Data='d' Options='o'/>";
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    json state = sim->State();
    EXPECT_EQ(Mailbox(state, "user@example.com").at("messages").size(), kSampleMails);
    EXPECT_EQ(Mailbox(state, "admin@example.com").at("messages").size(), 0u);
    // Nothing lands in admin's own mailbox, and a non-zero admin request counter shows that the
    // admin interface was used.
    EXPECT_GT(state.at("counters").at("admin").at("requests").get<int>(), 0);
}

TEST(ImportE2E, UserCannotImportIntoSomeoneElse) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    // AuthAccount names a plain user: logon works, the rights check refuses.
    std::string xml = ConfigXml(parts);
    // Replacing everything from "<Import " to the end drops the generated Import element and the
    // closing root tag. That is why the new text closes QVRImport itself.
    xml.replace(xml.find("<Import "), std::string::npos,
                "<Account name='other'><userName>other@example.com</userName><password>pw2</password></Account>"
                "<Import AuthAccount='other' AdminPort='" +
                    std::to_string(sim->Port()) +
                    "' AdminSSLEnabled='0' TargetAccount='user' Server='sim' Data='d' Options='o'/></QVRImport>");
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", xml)});
    // Status 3 with an empty mailbox: the rights check ends the run before any upload.
    EXPECT_EQ(run.exitStatus, 3);
    std::string log = ReadFile(box.CommandLineLog());
    EXPECT_NE(log.find("other@example.com does not have rights to import PST into user@example.com's account"),
              std::string::npos);
    EXPECT_NE(log.find("CheckFields failed!!!"), std::string::npos);
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
}

TEST(ImportE2E, StartDateLeavesOutOlderMails) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    // The sample's dated mails are from 21 June 2011.
    parts.options = "<startDate>06/22/2011</startDate>";
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    const int64_t startMs = 1308700800000;                                           // 2011-06-22 00:00 UTC
    const json messages = Mailbox(sim->State(), "user@example.com").at("messages");  // a copy: State() is a temporary
    // Fewer than all 14 shows that the date left something out. The loop then checks that nothing
    // older remains.
    EXPECT_LT(messages.size(), kSampleMails) << run.output;
    for (const json& m : messages) {
        int64_t date = m.at("date").get<int64_t>();
        // A date of 0 passes, so mails stored without a date do not fail the check.
        EXPECT_TRUE(date == 0 || date >= startMs) << date;
    }
}

// Each case gives a file name, its content, and a piece of text the output must contain.
struct ConfigErrorCase {
    const char* what;
    std::string fileName;
    std::string xml;
    std::string expected;
};

TEST(ImportE2E, ConfigurationErrorsAreShownAndStopTheRun) {
    auto sim = StartSim();
    ConfigParts good;
    good.port = sim->Port();
    good.psts = {kSample};
    std::string dangling = ConfigXml(good);
    // "Server='sim'" is 12 characters long, so exactly that attribute is swapped for a name that
    // no Server element has.
    dangling.replace(dangling.find("Server='sim'"), 12, "Server='nope'");
    const ConfigErrorCase cases[] = {
        {"settings file name", "CONFIG.xml", ConfigXml(good),
         "Config.xml is a special file reserved for registry configuration."},
        {"not XML", "bad.xml", "<QVRImport><Import", "bad.xml is not well-formed XML: line 1, column "},
        {"another root element", "other.xml", "<Settings/>",
         "other.xml has the root element <Settings>; an import configuration starts with <QVRImport>\n"
         "Terminating QVR Import Wizard.\n"},
        {"dangling reference", "dangling.xml", dangling, "Invalid Server node with name attribute: nope\n"},
        {"no import element", "none.xml", "<QVRImport/>", "No import node found\n"},
    };
    for (const ConfigErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh sandbox, so one case's files and logs cannot affect the next.
        Sandbox box;
        RunResult run = RunQvrImport(box, {"-NoPause", box.Write(c.fileName, c.xml)});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
    // The simulator is shared by all cases, and none of them may have reached it.
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
}

TEST(ImportE2E, SecondInstanceIsRefused) {
    // A slow server keeps the first instance busy.
    auto sim = StartSim(R"(, "faults": {"delayMs": 300})");
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    std::string config = box.Write("import.xml", ConfigXml(parts));
    int first = StartQvrImport(box, {"-NoPause", config});
    // The pause gives the first instance time to start before the second one is launched.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RunResult second = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.output.find("QVR Import Wizard for Outlook is running in another process."), std::string::npos)
        << second.output;
    // The first instance is killed and reaped so that it does not outlive the test.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
}

TEST(ImportE2E, PasswordIsAskedOnTheTerminalWithoutEcho) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    // An empty password makes the program ask for it on its terminal.
    parts.password = "";
    std::string config = box.Write("import.xml", ConfigXml(parts));
    std::vector<std::string> env = box.Environment();
    int master = -1;
    // forkpty gives the child a pseudo-terminal as its terminal. The parent reads the child's
    // screen from master and types into it.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> envp;
        // execve needs non-const char pointers, and env is a local copy whose strings can lend
        // them.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(QVR_IMPORT_PATH), const_cast<char*>("-NoPause"), config.data(), nullptr};
        execve(QVR_IMPORT_PATH, argv, envp.data());
        // If execve fails, the forked copy leaves with 127 at once instead of going on to run the
        // rest of the test.
        _exit(127);
    }
    std::string screen;
    auto readSome = [&] {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) screen.append(buffer, static_cast<size_t>(n));
        return n > 0;
    };
    // Reads until the prompt appears or read returns no data, so a child that exits early ends the
    // loop.
    while (screen.find("Enter Password For Talvex Account user@example.com") == std::string::npos && readSome()) {}
    ASSERT_NE(screen.find("Enter Password For Talvex Account user@example.com"), std::string::npos) << screen;
    // Waits a moment so the answer is not typed before the prompt's terminal settings are in
    // place. If it were, the terminal could echo pw.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Enter is sent as a carriage return, just as a typed Return key would send it.
    ASSERT_EQ(write(master, "pw\r", 3), 3);
    // Drains the output until read stops returning data once the child has closed its side, so
    // screen holds the whole session.
    while (readSome()) {}
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    // The screen must show "**" while the typed "pw\r" never appears; a terminal with echo on
    // would have printed it.
    EXPECT_NE(screen.find("**"), std::string::npos);
    EXPECT_EQ(screen.find("pw\r"), std::string::npos);
    // The progress display took the alternate screen and gave it back.
    EXPECT_NE(screen.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(screen.find("\x1b[?1049l"), std::string::npos);
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), kSampleMails);
}

TEST(ImportE2E, RefusedItemsStopTheRunAtTheThreshold) {
    // Every mail whose subject says "message" is refused: more than three in a row.
    auto sim = StartSim(R"(, "faults": {"failMarkers": [{"marker": "message"}]})");
    Sandbox box;
    // The registry file in the sandbox's config directory sets the failed-item limit to three.
    box.Write("config/registry.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Talvex]\n"
              "\"ErrorThreshold\"=dword:00000003\n");
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    std::string log = ReadFile(box.CommandLineLog());
    EXPECT_NE(log.find("error_threshold_reached. "), std::string::npos) << log;
    EXPECT_NE(log.find("Too many items failed, exiting"), std::string::npos);
    EXPECT_NE(log.find("Number of items attempted"), std::string::npos);
    // "Work arrived..." appears once, so the run stopped inside the one PST.
    EXPECT_EQ(Count(log, "Work arrived..."), 1u);
    const size_t accepted = Mailbox(sim->State(), "user@example.com").at("messages").size();
    EXPECT_LT(accepted, kSampleMails);
    // Each refused item left its .msg (a compound file) and the batch its request and response.
    size_t msgFiles = 0, requests = 0, responses = 0;
    for (const std::string& file : box.LogDirectoryFiles()) {
        if (file.ends_with(".msg")) {
            ++msgFiles;
            EXPECT_EQ(ReadFile(file).substr(0, 4), "\xD0\xCF\x11\xE0") << file;
        }
        if (file.ends_with("-request.xml")) ++requests;
        if (file.ends_with("-response.xml")) ++responses;
    }
    // The threshold is three, so at least three refused items each left a .msg file.
    EXPECT_GE(msgFiles, 3u);
    EXPECT_GE(requests, 1u);
    // Every batch request written to the log directory has its matching response.
    EXPECT_EQ(requests, responses);

    // The progress log holds exactly what the server accepted: against a
    // server without the fault (same address, so the same progress log),
    // the next run brings in all the rest.
    sim->Stop();
    auto clean = StartSim("", parts.port);
    RunResult again = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    EXPECT_EQ(again.exitStatus, 0) << again.output;
    // Exactly the remainder arrives. For example, if 5 mails were accepted, the rerun adds 9, so
    // nothing accepted the first time is sent again.
    EXPECT_EQ(Mailbox(clean->State(), "user@example.com").at("messages").size(), kSampleMails - accepted);
}

TEST(ImportE2E, KilledImportResumesWithoutLosingMail) {
    auto sim = StartSim(R"(, "faults": {"delayMs": 150})");
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    std::string config = box.Write("import.xml", ConfigXml(parts));
    int pid = StartQvrImport(box, {"-NoPause", config});
    // Kill it once the server has accepted its first batch.
    for (int i = 0; i < 400; ++i) {
        if (sim->State().at("counters").at("soap").at("batches").get<int>() >= 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(pid, SIGKILL);
    // WaitQvrImport reaps the killed process before the mailbox is read.
    WaitQvrImport(pid, box);
    size_t afterKill = Mailbox(sim->State(), "user@example.com").at("messages").size();
    // Fewer than all mails shows that the kill came before the import ended.
    EXPECT_LT(afterKill, kSampleMails);
    RunResult again = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(again.exitStatus, 0) << again.output;
    const json messages = Mailbox(sim->State(), "user@example.com").at("messages");  // a copy: State() is a temporary
    // Nothing missing; a mail is there twice only if its batch was accepted as the process died.
    std::map<std::string, size_t> byFolder = MailsByFolder(Mailbox(sim->State(), "user@example.com"));
    // These are lower bounds: 8 in Inbox and 6 in Sent make up all 14, so every mail is present
    // while duplicates are still allowed.
    EXPECT_GE(byFolder["/Inbox"], 8u);
    EXPECT_GE(byFolder["/Sent"], 6u);
    EXPECT_LE(messages.size(), afterKill + kSampleMails);
    // Duplicates are capped at 32 beyond a full import.
    EXPECT_LE(messages.size(), kSampleMails + 32);
}

// A calendar of `count` appointments (every third a weekly series with a
// deleted occurrence) and tasks, written by pstgen; "" when pstgen is not built.
std::string MakeCalendarPst(const std::string& dir, int count) {
    const std::string pstgen = TALVEX_BINARY_DIR "/bin/pstgen";
    if (!fs::exists(pstgen)) return "";
    json appointments = json::array(), tasks = json::array();
    for (int k = 0; k < count; ++k) {
        // The day cycles through 1 to 28, with a leading zero below 10. For example, k = 8 gives
        // 2026-04-09 and k = 30 gives 2026-04-03.
        const std::string day = "2026-04-" + std::string(k % 28 < 9 ? "0" : "") + std::to_string(k % 28 + 1);
        json appointment = {{"start", day + "T09:00:00Z"}, {"end", day + "T10:00:00Z"}};
        // Each series deletes its own first occurrence.
        if (k % 3 == 0) appointment["recurrence"] = {{"type", "weekly"}, {"count", 5}, {"deleted", json::array({day})}};
        appointments.push_back({{"subject", "appointment " + std::to_string(k)}, {"appointment", appointment}});
        // A task is added for every fourth k, starting at zero.
        if (k % 4 == 0) tasks.push_back({{"subject", "task " + std::to_string(k)}, {"task", {{"status", 1}}}});
    }
    const json description = {{"store", {{"name", "Calendar"}}},
                              {"folders", json::array({{{"name", "Calendar"}, {"items", appointments}},
                                                       {{"name", "Tasks"}, {"items", tasks}}})}};
    std::ofstream(dir + "/calendar.json") << description.dump();
    const std::string command = pstgen + " --describe " + dir + "/calendar.json -o " + dir + "/calendar.pst >/dev/null";
    // The path is returned only when pstgen exits with status 0; otherwise the result is empty.
    return std::system(command.c_str()) == 0 ? dir + "/calendar.pst" : "";
}

// Appointments carry their UID, and the server keeps one item per UID: an
// import killed while a batch was on its way and run again leaves every
// appointment and task there exactly once.
TEST(ImportE2E, KilledCalendarImportResumesWithoutMissingOrDoubledItems) {
    auto sim = StartSim(R"(, "faults": {"delayMs": 100})");
    Sandbox box;
    const std::string pst = MakeCalendarPst(box.Root(), 90);
    if (pst.empty()) GTEST_SKIP() << "pstgen is not built";
    // 90 appointments plus the 23 tasks of k = 0, 4, …, 88.
    constexpr size_t kItems = 90 + 23;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {pst};
    const std::string config = box.Write("import.xml", ConfigXml(parts));
    const int pid = StartQvrImport(box, {"-NoPause", config});
    // Re-reads the simulator state on each call, so the loop below sees new items.
    auto stored = [&sim] { return Mailbox(sim->State(), "user@example.com").at("calendar").size(); };
    // Waits up to 800 times 10 ms for the first calendar item, then kills the import at once.
    for (int i = 0; i < 800 && stored() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    WaitQvrImport(pid, box);
    const size_t afterKill = stored();
    ASSERT_GT(afterKill, 0u);
    // If every item is already stored, the import finished before the kill and the resume is never
    // tested.
    ASSERT_LT(afterKill, kItems) << "the import ended before it was killed";

    const RunResult again = RunQvrImport(box, {"-NoPause", config});
    EXPECT_EQ(again.exitStatus, 0) << again.output;
    const json state = sim->State();
    std::multiset<std::string> subjects;
    std::set<std::string> uids;
    for (const json& item : Mailbox(state, "user@example.com").at("calendar")) {
        const std::string xml = item.at("xml").get<std::string>();
        const size_t at = xml.find(" name=\"");
        // ` name="` has 7 characters, so the subject starts at at + 7 and runs to the next quote.
        // An item without it counts under "".
        subjects.insert(at == std::string::npos ? "" : xml.substr(at + 7, xml.find('"', at + 7) - at - 7));
        uids.insert(item.at("uid").get<std::string>());
    }
    // With 113 subjects and 113 distinct UIDs, no item is stored twice. The loop below checks that
    // each expected subject occurs exactly once.
    EXPECT_EQ(subjects.size(), kItems);
    EXPECT_EQ(uids.size(), kItems);
    for (int k = 0; k < 90; ++k) {
        EXPECT_EQ(subjects.count("appointment " + std::to_string(k)), 1u) << k;
        if (k % 4 == 0) {
            EXPECT_EQ(subjects.count("task " + std::to_string(k)), 1u) << k;
        }
    }
}

}  // namespace
}  // namespace Talvex::E2E

namespace Talvex::E2E {
namespace {

// The log without what differs between runs: time stamps and thread ids,
// the sandbox and test-data paths, the port, digests and timings.
std::string NormalizedLog(std::string log, const Sandbox& box, int port) {
    auto replaceAll = [](std::string& text, const std::string& from, const std::string& to) {
        // Searching again after the inserted text keeps a replacement that itself contains from
        // from being replaced over and over.
        for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
            text.replace(p, from.size(), to);
    };
    // The literal paths and the port are replaced first, before the regexes below rewrite the text
    // around them.
    replaceAll(log, box.Root(), "<SANDBOX>");
    replaceAll(log, TALVEX_TESTDATA_DIR, "<TESTDATA>");
    // The port is replaced only between a colon and a closing parenthesis, so other numbers that
    // happen to match it stay.
    replaceAll(log, ":" + std::to_string(port) + ")", ":<PORT>)");
    // Removes a line prefix such as "21-06-2011 09:15:02 [4711]: " from the start of every line.
    static const std::regex kPrefix(R"(^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d \[\d+\]: )", std::regex::multiline);
    static const std::regex kDigest("[0-9a-f]{32}");
    // Keeps the label and replaces only the number: "duration : 42" becomes "duration : <N>".
    static const std::regex kTiming(R"(((?:duration|Throughput|throughput|batch request) +: )\d+)");
    log = std::regex_replace(log, kPrefix, "");
    static const std::regex kResponseTime(R"(Got response \(\d+ ms\))");
    // Any run of 32 lowercase hex digits is replaced.
    log = std::regex_replace(log, kDigest, "<MD5>");
    log = std::regex_replace(log, kResponseTime, "Got response (<N> ms)");
    return std::regex_replace(log, kTiming, "$1<N>");
}

TEST(ImportE2E, LogOfASmallImportReadsAsExpected) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kPstDir + "/dist-list.pst"};
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    std::string actual = NormalizedLog(ReadFile(box.CommandLineLog()), box, sim->Port());
    std::string expected = ReadFile(TALVEX_SOURCE_DIR "/tests/e2e/data/dist-list.log");
    EXPECT_EQ(actual, expected);
    // On a mismatch the normalized text is written next to the sandbox so it can be compared with
    // the expected file.
    if (actual != expected) std::ofstream(box.Root() + "/../dist-list.log.actual") << actual;
}

}  // namespace
}  // namespace Talvex::E2E

namespace Talvex::E2E {
namespace {

// One simulator fault, together with the exit status the run must end with and whether every mail
// arrives in that same run.
struct FaultCase {
    const char* what;
    const char* faults;  // the simulator's "faults" object
    int exitStatus;
    bool allArrive;  // in the faulty run itself
};

TEST(ImportE2E, ServerFaultsAreSurvivedOrLeftForTheNextRun) {
    const FaultCase cases[] = {
        {"tokens expire every third request", R"({"expireTokensAfterRequests": 3})", 0, true},
        {"every ninth request loses its connection", R"({"closeRequestEvery": 9})", 3, true},
        {"every second batch fails as a whole", R"({"failBatchEvery": 2})", 3, false},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's faults object is appended to the simulator's settings as its "faults" member.
        auto sim = StartSim(std::string(R"(, "faults": )") + c.faults);
        Sandbox box;
        ConfigParts parts;
        parts.port = sim->Port();
        parts.psts = {kSample};
        std::string config = box.Write("import.xml", ConfigXml(parts));
        RunResult run = RunQvrImport(box, {"-NoPause", config});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
        std::string log = ReadFile(box.CommandLineLog());
        // In each case the run works through the one PST exactly once, whatever the fault.
        EXPECT_EQ(Count(log, "Work arrived..."), 1u);
        const size_t arrived = Mailbox(sim->State(), "user@example.com").at("messages").size();
        // The first two cases must store everything in the faulty run itself, even the one whose
        // status is 3.
        if (c.allArrive) {
            // A retried attempt skips what was confirmed, and a request cut off
            // was never applied by the server: every mail once, in its folder.
            EXPECT_EQ(arrived, kSampleMails);
            EXPECT_EQ(MailsByFolder(Mailbox(sim->State(), "user@example.com")),
                      (std::map<std::string, size_t>{{"/Inbox", 8}, {"/Sent", 6}}))
                << log;
            continue;
        }
        // Failed batches leave some mails out of the faulty run.
        EXPECT_LT(arrived, kSampleMails);
        // What the failed batches held was not recorded: the next run against a
        // healthy server at the same address brings exactly that.
        sim->Stop();
        // Same port, so the rerun finds the progress log that the faulty run wrote.
        auto healthy = StartSim("", parts.port);
        RunResult again = RunQvrImport(box, {"-NoPause", config});
        EXPECT_EQ(again.exitStatus, 0) << again.output;
        // The healthy server receives exactly the mails that are missing.
        EXPECT_EQ(Mailbox(healthy->State(), "user@example.com").at("messages").size(), kSampleMails - arrived);
    }
}

}  // namespace
}  // namespace Talvex::E2E

namespace Talvex::E2E {
namespace {

TEST(ImportE2E, WrongPasswordIsShownAndNothingImported) {
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    parts.password = "wrong";
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    // A failed logon ends the run with status 3 before anything is uploaded.
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_NE(run.output.find("Unable to authenticate:\n\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("account.AUTH_FAILED"), std::string::npos);
    EXPECT_EQ(run.output.find("wrong"), std::string::npos);  // the password is never echoed
    // Looks for the password as XML element content, which is how it would appear in a logged
    // request.
    EXPECT_EQ(ReadFile(box.CommandLineLog()).find(">wrong<"), std::string::npos);
    EXPECT_EQ(Mailbox(sim->State(), "user@example.com").at("messages").size(), 0u);
}

}  // namespace
}  // namespace Talvex::E2E

namespace Talvex::E2E {
namespace {

TEST(ImportE2E, CrashLeavesADumpAndSaysWhere) {
    auto sim = StartSim(R"(, "faults": {"delayMs": 300})");
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {kSample};
    int pid = StartQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    // Once it uploads mails it is importing: past start-up, with statistics.
    for (int i = 0; i < 400 && sim->State().at("counters").at("upload").at("requests").get<int>() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // SIGSEGV is sent from outside, so the process handles it as it would a real crash.
    kill(pid, SIGSEGV);
    RunResult run = WaitQvrImport(pid, box);
    EXPECT_EQ(run.signal, SIGSEGV);
    std::string dump;
    for (const std::string& file : box.LogDirectoryFiles())
        if (fs::path(file).filename().string().rfind("TalvexCore_", 0) == 0) dump = file;
    ASSERT_FALSE(dump.empty());
    // The name must be TalvexCore_, eight digits, an underscore, six digits and .dmp.
    EXPECT_TRUE(std::regex_search(fs::path(dump).filename().string(), std::regex(R"(^TalvexCore_\d{8}_\d{6}\.dmp$)")));
    std::string text = ReadFile(dump);
    EXPECT_NE(text.find("signal: 11 (SIGSEGV)"), std::string::npos);
    EXPECT_NE(text.find("memory map:"), std::string::npos);
    EXPECT_NE(run.output.find("The core dump would get generated in " + box.LogDirectory()), std::string::npos)
        << run.output;
    const std::string log = ReadFile(box.CommandLineLog());
    const size_t dumpLine = log.find("CORE: Generated core dump: " + dump);
    EXPECT_NE(dumpLine, std::string::npos) << log;
    // The overall statistics of the interrupted import come first.
    const size_t stats = log.find("(MI):     Import stats\n");
    // If the stats heading is missing, find gives npos, which is never less than dumpLine, so the
    // check fails.
    EXPECT_LT(stats, dumpLine) << log;
    // The error count is searched for only after the stats heading.
    EXPECT_LT(log.find("(MI):     Number of Errors             : 0\n", stats), dumpLine);
}

}  // namespace
}  // namespace Talvex::E2E

namespace Talvex::E2E {
namespace {

// Killed three times and run again, with the uploads one at a time and on
// eight connections at once.
void KillRepeatedlyAndResume(const std::string& pstgen, const std::vector<std::string>& options) {
    Sandbox box;
    const std::string pst = box.Root() + "/large.pst";
    // Large enough that three kills can each land in the middle of a run.
    const size_t kMails = 1500;
    ASSERT_EQ(std::system((pstgen + " --generate --messages " + std::to_string(kMails) +
                           " --seed 7 --size-profile mail -o " + pst + " >/dev/null")
                              .c_str()),
              0);
    // No failed-item limit, so a refused item does not end a run early.
    box.Write("config/registry.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Talvex]\n"
              "\"ErrorThreshold\"=dword:00000000\n");
    auto sim = StartSim(R"(, "faults": {"delayMs": 2})");
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {pst};
    const std::string config = box.Write("import.xml", ConfigXml(parts));
    // The simulator's batch counter keeps growing across runs, so the kill points 20, 60 and 100
    // are totals, not counts per run.
    auto batches = [&] { return sim->State().at("counters").at("soap").at("batches").get<int>(); };
    int kills = 0;
    for (int killAt : {20, 60, 100}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-NoPause", config});
        int pid = StartQvrImport(box, arguments);
        // Polls at 5 ms steps, up to about ten seconds, for the counter to reach this kill point.
        for (int i = 0; i < 2000 && batches() < killAt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, SIGKILL);
        // A kill counts only when the process died from SIGKILL. A run that had already ended on
        // its own does not count.
        if (WaitQvrImport(pid, box).signal == SIGKILL) ++kills;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // each run's log gets a name of its own
    }
    EXPECT_EQ(kills, 3);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-NoPause", config});
    // The last run is not killed, and its exit status is not checked: only what arrived is.
    RunQvrImport(box, arguments);

    // The generated mails differ in their subjects ("Message N: ...").
    const json messages = Mailbox(sim->State(), "user@example.com").at("messages");
    std::map<std::string, size_t> copies;
    for (const json& m : messages) {
        auto mime = sim->MessageMime("user@example.com", m.at("id").get<int64_t>());
        ASSERT_TRUE(mime.has_value());
        std::smatch subject;
        // The pattern also accepts an underscore or one whitespace before the number, as can
        // appear where the Subject header is encoded or folded.
        ASSERT_TRUE(std::regex_search(*mime, subject, std::regex("Message_?\\s?(\\d+):")));
        ++copies[subject[1]];
    }
    size_t extra = 0;
    // Each subject stored n times adds n − 1 to the extra copies.
    for (const auto& [subject, n] : copies) extra += n - 1;
    // Nothing missing but what the last run saw refused by the server and reported.
    std::string lastLog;
    fs::file_time_type newest{};
    for (const std::string& file : box.LogDirectoryFiles())
        if (fs::path(file).filename().string().rfind("ZudIdezadIzu__", 0) == 0 && fs::last_write_time(file) >= newest) {
            newest = fs::last_write_time(file);
            lastLog = file;
        }
    const size_t refused = Count(ReadFile(lastLog), "message not added");
    // Distinct subjects plus the items the last run reported as refused must add up to all 1500
    // mails.
    EXPECT_EQ(copies.size() + refused, kMails) << refused << " refused";
    // A mail comes twice only when its batch was accepted as the process died.
    EXPECT_LE(extra, static_cast<size_t>(32 * kills));
}

TEST(ImportE2E, RepeatedKillsOfALargeImportLoseNothing) {
    const std::string pstgen = TALVEX_BINARY_DIR "/bin/pstgen";
    if (!fs::exists(pstgen)) GTEST_SKIP() << "pstgen is not built";
    // The same check runs once with the default uploads and once with eight upload connections.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--upload-connections", "8"}}) {
        SCOPED_TRACE(options.empty() ? "one upload at a time" : "eight upload connections");
        KillRepeatedlyAndResume(pstgen, options);
    }
}

}  // namespace
}  // namespace Talvex::E2E
