/*
 * These tests check how store folders turn into server folders: the name cleaning and cutting
 * rules, the parent map that decides what lies below a given folder, and the choice of host, port
 * and TLS for the import. The fixture tests build folders in the store, run one import, and read
 * folder ids and subjects back from the simulator account. Special folders land on fixed ids (2
 * inbox, 3 deleted, 4 junk, 5 sent, 6 drafts) and are found by entry id whatever their names,
 * while user folders get new ids above 15 under their cleaned names. Switched-off folders, junk
 * subfolders, name clashes and folders the server refuses each have a test of their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "import/folder_map.h"
#include "import/folder_name.h"
#include "import/mapi_message_importer.h"
#include "import_fixture.h"

namespace Talvex::Testing {
namespace {

using Names = std::vector<std::string>;

TEST(FolderName, CleaningTable) {
    // Each case gives the input name, the expected cleaned text, and whether cleaning changed
    // anything.
    struct Case {
        const char* in;
        const char* out;
        bool changed;
    } cases[] = {
        {"Projects", "Projects", false},
        {"a:b", "a|b", true},
        {"say \"hi\"", "say 'hi'", true},
        {"/top/sub", "-top\\sub", true},
        {"\\lead\\mid", "-lead\\mid", true},
        {"tab\there\x01", "tab here", true},
        {"  padded ", "padded", true},
        // Names the server refuses get a stand-in rather than losing the folder.
        {"   ", "(blank)", true},
        {"\t", "(blank)", true},
        {"", "(blank)", true},
        {".", "(.)", true},
        {" .. ", "(..)", true},
        {"a.b", "a.b", false},
    };
    for (const Case& c : cases) {
        const auto cleaned = CleanFolderName(c.in);
        // CleanFolderName must return some text for every input here, even an empty one.
        ASSERT_TRUE(cleaned.has_value()) << c.in;
        EXPECT_EQ(cleaned->text, c.out) << c.in;
        EXPECT_EQ(cleaned->changed, c.changed) << c.in;
    }
    // CleanServerName, unlike CleanFolderName, returns no value at all for a blank name.
    EXPECT_FALSE(CleanServerName("   ").has_value()) << "a blank category is no tag";
    EXPECT_EQ(CutFolderName(std::string(200, 'x')).size(), 128u);
    // 100 bytes of 'x' followed by 40 bytes of 0xC3 are cut back to 128 bytes, keeping 28 of the
    // 0xC3 bytes.
    EXPECT_EQ(CutFolderName(std::string(100, 'x') + std::string(40, '\xc3')),
              std::string(100, 'x') + std::string(28, '\xc3'))
        << "cut by characters, never inside one";
    // The bytes after the first 20 are shown as hex digits in stored order inside braces, so 62 80
    // 00 00 gives "{62800000}", the form the suffix patterns below match.
    EXPECT_EQ(EntryIdSuffix(std::string(20, '\0') + std::string("\x62\x80\x00\x00", 4)), "{62800000}");
}

TEST(FolderMap, SentAncestryStopsAtTheImportRoot) {
    FolderMap map;
    // Map takes a folder key, its parent key and its server id; the empty parent marks the top.
    map.Map("root", "", 1);
    map.Map("sent", "root", 5);
    map.Map("sub", "sent", 300);
    map.Map("other", "root", 301);
    // Walking up from "sub" reaches "sent", which has id 5, before it reaches the root id 1.
    EXPECT_TRUE(map.IsUnder("sub", 5, 1));
    // The folder whose id is asked for counts as under itself.
    EXPECT_TRUE(map.IsUnder("sent", 5, 1));
    EXPECT_FALSE(map.IsUnder("other", 5, 1));
    EXPECT_FALSE(map.IsUnder("unknown", 5, 1));
    EXPECT_FALSE(map.IsUnder("sub", 5, 5)) << "nothing at or above the import root counts";
}

TEST(ImportServerChoice, AdminCapableAdminModeAndServiceHost) {
    ImportParams p;
    p.serverHost = "mail.example.com";
    p.serverPort = 8080;
    p.adminPort = 7443;
    p.adminMode = true;  // without a capable account: a plain user connection
    EXPECT_EQ(ChooseImportServer(p).host, "mail.example.com");
    EXPECT_EQ(ChooseImportServer(p).port, 8080);
    p.adminCapable = 1;
    // A capable account in admin mode switches to the admin port and keeps the host.
    EXPECT_EQ(ChooseImportServer(p).port, 7443);
    p.serviceHost = "store1.example.com";
    p.adminPort = 9999;
    EXPECT_EQ(ChooseImportServer(p).host, "store1.example.com");
    // A service host replaces the host, and the port becomes 7071 whatever adminPort holds.
    EXPECT_EQ(ChooseImportServer(p).port, 7071);
    p.adminSsl = true;
    p.useSsl = false;
    // In admin mode adminSsl decides TLS even though useSsl is false; outside admin mode only
    // useSsl does.
    EXPECT_TRUE(ImportEndpoint(p, "h", 1).useTls);
    p.adminMode = false;
    EXPECT_FALSE(ImportEndpoint(p, "h", 1).useTls);
}

class FolderReplication : public ImportTest {};

TEST_F(FolderReplication, SpecialFoldersUserFoldersJunkAndRoot) {
    StartSim();
    AddMail(inbox_, {.subject = "in inbox"});
    AddMail(Folder("Sent Items"), {.subject = "in sent"});
    AddMail(store_->DeletedItems(), {.subject = "in deleted"});
    AddMail(Folder("Drafts"), {.subject = "in drafts"});
    AddMail(Folder("Outbox"), {.subject = "in outbox"});
    AddMail(Folder("Sync Issues"), {.subject = "in sync issues"});
    const PM::Nid junk = Folder("Junk E-mail");
    AddMail(junk, {.subject = "in junk"});
    const PM::Nid junkSub = store_->AddFolder(junk, "Junk Sub");
    // The mail two levels below junk is expected in the junk folder itself.
    AddMail(store_->AddFolder(junkSub, "Deeper"), {.subject = "in junk sub"});
    const PM::Nid projects = store_->AddFolder(store_->IpmSubtree(), "Projects");
    AddMail(projects, {.subject = "in projects"});
    // This name cleans to "-x| 'y'", the name looked up below.
    AddMail(store_->AddFolder(projects, "/x: \"y\""), {.subject = "in cleaned"});
    // A user folder named INBOX merges into the inbox, id 2.
    AddMail(store_->AddFolder(store_->IpmSubtree(), "INBOX"), {.subject = "in second inbox"});
    // A user folder named like a system folder keeps its name but gets an entry-id suffix.
    AddMail(store_->AddFolder(store_->IpmSubtree(), "Junk"), {.subject = "named like a system folder"});
    AddMail(store_->IpmSubtree(), {.subject = "in root"});

    RunImport();

    EXPECT_EQ(SubjectsIn(2), (Names{"in inbox", "in second inbox"}));
    EXPECT_EQ(SubjectsIn(3), (Names{"in deleted"}));
    EXPECT_EQ(SubjectsIn(4), (Names{"in junk", "in junk sub"}));
    EXPECT_EQ(SubjectsIn(5), (Names{"in sent"}));
    EXPECT_EQ(SubjectsIn(6), (Names{"in drafts"}));
    const int64_t projectsId = FolderIdByName("Projects", 1);
    // Ids up to 15 belong to system folders, so created folders must have larger ones.
    ASSERT_GT(projectsId, 15);
    EXPECT_EQ(SubjectsIn(projectsId), (Names{"in projects"}));
    const int64_t cleaned = FolderIdByName("-x| 'y'", projectsId);
    ASSERT_GT(cleaned, 15);
    EXPECT_EQ(SubjectsIn(cleaned), (Names{"in cleaned"}));
    // Mail lying directly in the IPM subtree goes to "PST Root Folder" under id 1, and that
    // folder's id is kept as rootFolderId.
    const int64_t root = FolderIdByName("PST Root Folder", 1);
    ASSERT_GT(root, 15);
    EXPECT_EQ(SubjectsIn(root), (Names{"in root"}));
    EXPECT_EQ(GetImportParams().rootFolderId, root);
    // Eleven messages arrive: every added mail except those in the outbox and sync issues.
    EXPECT_EQ(Account()["messages"].size(), 11u) << "nothing from the outbox or sync issues";

    bool systemNameSuffixed = false;
    const nlohmann::json account = Account();
    for (const auto& f : account["folders"]) {
        const std::string name = f["name"];
        EXPECT_NE(name, "Junk Sub") << "junk subfolders are not created";
        if (std::regex_match(name, std::regex(R"(Junk\{[0-9a-f]{8}\})"))) {
            systemNameSuffixed = true;
            EXPECT_EQ(SubjectsIn(f["id"].get<int64_t>()), (Names{"named like a system folder"}));
        }
    }
    EXPECT_TRUE(systemNameSuffixed);
    // Mail from the sent folder carries the "s" flag.
    EXPECT_EQ(MessageOf("in sent")["flags"], "s");
    EXPECT_EQ(progress_.warnings.size(), 2u) << "one warning per junk subfolder";
    EXPECT_TRUE(log_->Contains("(FR): Detected special folder (spam)"));
    EXPECT_TRUE(log_->Contains("(MI): Sub Folders for JunkMail will not be created."));
    EXPECT_TRUE(log_->Contains("(FR): Detected special folder (Outbox)"));
}

TEST_F(FolderReplication, SpecialFoldersAreKnownByEntryIdWhateverTheirNames) {
    StartSim();
    const PM::Nid sent = Folder("Sent Items");
    const PM::Nid deleted = store_->DeletedItems();
    const PM::Nid junk = Folder("Junk E-mail");
    // The special folders are given other names, yet each one must still land on its fixed id.
    store_->SetFolderProp(sent, PM::Text(PM::PR_DISPLAY_NAME_W, "Gesendete Elemente"));
    store_->SetFolderProp(deleted, PM::Text(PM::PR_DISPLAY_NAME_W, "Gelöschte Elemente"));
    store_->SetFolderProp(junk, PM::Text(PM::PR_DISPLAY_NAME_W, "Junk-E-Mail"));
    store_->SetFolderProp(inbox_, PM::Text(PM::PR_DISPLAY_NAME_W, "Posteingang"));
    AddMail(sent, {.subject = "sent"});
    AddMail(store_->AddFolder(sent, "Sent Child"), {.subject = "sent child"});
    AddMail(deleted, {.subject = "deleted"});
    AddMail(junk, {.subject = "junk"});
    AddMail(inbox_, {.subject = "inbox"});

    RunImport();

    EXPECT_EQ(SubjectsIn(5), (Names{"sent"}));
    EXPECT_EQ(SubjectsIn(3), (Names{"deleted"}));
    EXPECT_EQ(SubjectsIn(4), (Names{"junk"}));
    EXPECT_EQ(SubjectsIn(2), (Names{"inbox"}));
    // The child of the renamed sent folder is created under id 5.
    const int64_t child = FolderIdByName("Sent Child", 5);
    ASSERT_GT(child, 15);
    EXPECT_EQ(SubjectsIn(child), (Names{"sent child"}));
    EXPECT_EQ(MessageOf("sent child")["flags"], "s") << "below the sent folder counts as sent";
    EXPECT_EQ(MessageOf("inbox")["flags"], "");
}

TEST_F(FolderReplication, SwitchedOffFoldersAndTheirChildrenStayOut) {
    StartSim();
    GetImportParams().importSentItems = false;
    GetImportParams().importDeletedItems = false;
    GetImportParams().importJunk = false;
    AddMail(inbox_, {.subject = "kept"});
    const PM::Nid sent = Folder("Sent Items");
    AddMail(sent, {.subject = "sent"});
    AddMail(store_->AddFolder(sent, "Sent Child"), {.subject = "sent child"});
    AddMail(store_->DeletedItems(), {.subject = "deleted"});
    AddMail(Folder("Junk E-mail"), {.subject = "junk"});
    AddMail(store_->AddFolder(Folder("Junk E-mail"), "Junk Child"), {.subject = "junk child"});

    RunImport();

    EXPECT_EQ(SubjectsIn(2), (Names{"kept"}));
    EXPECT_EQ(Account()["messages"].size(), 1u);
    // "Sent Child" exists neither under sent nor under the root, so a switched-off folder takes
    // its children with it.
    EXPECT_EQ(FolderIdByName("Sent Child", 5), -1);
    EXPECT_EQ(FolderIdByName("Sent Child", 1), -1);
    EXPECT_TRUE(progress_.warnings.empty()) << "no junk warning while junk is not imported";
    // Three log lines appear, one for each switched-off folder; their children are not logged on
    // their own.
    EXPECT_EQ(log_->LinesStartingWith("(FR): Skipping this folder and children").size(), 3u);
}

TEST_F(FolderReplication, SiblingsThatCleanAlikeAndExistingFoldersAreKeptApart) {
    // The account already holds an "Archive" folder at the top before the import starts.
    StartSim(R"("accounts": [{"name": "user@example.com", "password": "secret",
                 "folders": [{"name": "Archive", "parent": ""}]}])");
    const PM::Nid top = store_->IpmSubtree();
    // "a:b" cleans to "a|b", which clashes with the sibling below that already has that name.
    AddMail(store_->AddFolder(top, "a:b"), {.subject = "colon"});
    AddMail(store_->AddFolder(top, "a|b"), {.subject = "bar"});
    AddMail(store_->AddFolder(top, "Archive"), {.subject = "archived"});
    AddMail(store_->AddFolder(top, "Mixed"), {.subject = "mixed upper"});
    AddMail(store_->AddFolder(top, "mixed"), {.subject = "mixed lower"});

    RunImport();

    EXPECT_EQ(SubjectsIn(FolderIdByName("a|b", 1)), (Names{"bar"}));
    int suffixed = 0;
    const nlohmann::json account = Account();
    for (const auto& f : account["folders"]) {
        // Only the folder whose name was changed by cleaning gets the suffix; the folder really
        // named "a|b" keeps its name.
        if (std::regex_match(f["name"].get<std::string>(), std::regex(R"(a\|b\{[0-9a-f]{8}\})"))) {
            ++suffixed;
            EXPECT_EQ(SubjectsIn(f["id"].get<int64_t>()), (Names{"colon"}));
        }
    }
    EXPECT_EQ(suffixed, 1);
    EXPECT_EQ(SubjectsIn(FolderIdByName("Archive", 1)), (Names{"archived"})) << "an existing folder is reused";
    EXPECT_TRUE(log_->LinesStartingWith("(FR): Folder exists on talvex - fid is").size() == 1);
    EXPECT_EQ(SubjectsIn(FolderIdByName("Mixed", 1)), (Names{"mixed lower", "mixed upper"}))
        << "names the server holds equal share one folder instead of failing";
    EXPECT_TRUE(progress_.errors.empty());
}

TEST_F(FolderReplication, AFolderTheServerRefusesIsReportedWithEverythingBelowIt) {
    // The simulator refuses to create any folder whose name carries "Refused", answering with
    // INVALID_NAME.
    StartSim(R"("faults": {"failMarkers": [{"marker": "Refused", "code": "mail.INVALID_NAME"}]})");
    // The 5 items lost exceed this threshold, yet the import must still run to its end.
    GetImportParams().errorThreshold = 3;
    const PM::Nid top = store_->IpmSubtree();
    const PM::Nid refused = store_->AddFolder(top, "Refused");
    for (int i = 0; i < 4; ++i) AddMail(refused, {.subject = "refused " + std::to_string(i)});
    AddMail(store_->AddFolder(refused, "Child"), {.subject = "child"});
    AddMail(store_->AddFolder(top, "Zfine"), {.subject = "fine"});

    EXPECT_NO_THROW(RunImport()) << "a folder that cannot be created does not end the import";

    EXPECT_EQ(SubjectsIn(FolderIdByName("Zfine", 1)), (Names{"fine"}));
    EXPECT_EQ(Account()["messages"].size(), 1u);
    EXPECT_EQ(FolderIdByName("Child", 1), -1);
    // One error names the folder; its items are not sent just to be refused,
    // and every one of them, its subfolder's too, counts as not imported.
    ASSERT_EQ(progress_.errors.size(), 1u) << testing::PrintToString(progress_.errors);
    EXPECT_EQ(progress_.errors[0],
              "Folder /Refused could not be created on the server (mail.INVALID_NAME); its 5 items and its "
              "subfolders are not imported.");
    // The four items of the folder plus the one in its child make five.
    EXPECT_EQ(progress_.LostItems(), 5);
    EXPECT_EQ(log_->LinesStartingWith("(FR): Failed to create folder Refused on talvex").size(), 1u);
}

// Names the server cannot take as they are (blank, dots only) get a
// visible stand-in, and the folders' mail arrives in it.
TEST_F(FolderReplication, BlankAndDotOnlyNamesGetAVisibleStandIn) {
    StartSim();
    const PM::Nid top = store_->IpmSubtree();
    // The blank, dot-only and ".." names clean to "(blank)", "(.)" and "(..)" as in the table
    // above.
    AddMail(store_->AddFolder(top, " "), {.subject = "in blank"});
    AddMail(store_->AddFolder(top, ".."), {.subject = "in dots"});
    const PM::Nid dot = store_->AddFolder(top, ".");
    AddMail(dot, {.subject = "in dot"});
    AddMail(store_->AddFolder(dot, " "), {.subject = "in blank below dot"});

    RunImport();

    EXPECT_EQ(SubjectsIn(FolderIdByName("(blank)", 1)), (Names{"in blank"}));
    EXPECT_EQ(SubjectsIn(FolderIdByName("(..)", 1)), (Names{"in dots"}));
    EXPECT_EQ(SubjectsIn(FolderIdByName("(.)", 1)), (Names{"in dot"}));
    // The cleaned blank name below "(.)" is looked up under that folder's id, so the nesting
    // survives cleaning.
    EXPECT_EQ(SubjectsIn(FolderIdByName("(blank)", FolderIdByName("(.)", 1))), (Names{"in blank below dot"}));
    EXPECT_TRUE(progress_.errors.empty()) << testing::PrintToString(progress_.errors);
    EXPECT_EQ(progress_.LostItems(), 0);
}

}  // namespace
}  // namespace Talvex::Testing
