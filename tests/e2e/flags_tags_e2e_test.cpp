// The flags and tags of imported mails as the server stores them: each flag
// letter from the item's own properties or its folder, each tag from a
// category, found again without regard to case or created once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "qvr_process.h"
#include "sim_setup.h"

namespace Talvex::E2E {
namespace {

using nlohmann::json;

struct Expected {
    const char* folder;
    const char* flags;
    std::vector<std::string> tags;
};

int64_t TagId(const json& mailbox, const std::string& name) {
    for (const json& tag : mailbox.at("tags"))
        if (tag.at("name").get<std::string>() == name) return tag.at("id").get<int64_t>();
    ADD_FAILURE() << "no tag " << name;
    return -1;
}

TEST(FlagsTagsE2E, EveryFlagLetterAndTagArrivesWithItsMail) {
    // One category exists on the server already, spelt in other letters.
    auto sim = StartSim("", 0, R"(, "tags": [{"name": "projekt x", "color": 3}])");
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {TALVEX_FIXTURE_DIR "/e2e_flags.pst"};
    RunResult run = RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))});
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    const json mailbox = Mailbox(sim->State(), "user@example.com");
    const std::map<std::string, Expected> expected = {
        {"F01 read", {"/Inbox", "", {}}},
        {"F02 unread", {"/Inbox", "u", {}}},
        {"F03 unread flagged", {"/Inbox", "uf", {}}},
        {"F04 replied", {"/Inbox", "r", {}}},
        {"F05 replied to all", {"/Inbox", "r", {}}},
        {"F06 forwarded", {"/Inbox", "w", {}}},
        {"F07 other verb", {"/Inbox", "", {}}},
        {"F08 flag completed", {"/Inbox", "", {}}},
        {"F09 from me", {"/Inbox", "s", {}}},
        // unread, from me, unsent, replied to all, flagged: the letters in their fixed order
        {"F10 everything", {"/Inbox", "usrfd", {}}},
        {"F11 draft", {"/Drafts", "d", {}}},
        {"F12 unread draft", {"/Drafts", "ud", {}}},
        {"F13 sent", {"/Sent", "s", {}}},
        {"F14 sent below", {"/Sent/Sent archive", "us", {}}},
        {"F15 deleted unread flagged", {"/Trash", "uf", {"Blau\\Grün"}}},
        {"F16 deleted from me", {"/Trash", "s", {}}},
        {"T01 two tags", {"/Inbox", "", {"Rot", "projekt x"}}},
        // "rot" finds "Rot", a blank category is no tag, "/" inside a name becomes "\".
        {"T02 same tags other case", {"/Inbox", "", {"Rot", "Blau\\Grün"}}},
    };
    std::map<std::string, const json*> bySubject;
    for (const json& m : mailbox.at("messages"))
        bySubject[StoredSubject(*sim, "user@example.com", m.at("id").get<int64_t>())] = &m;
    ASSERT_EQ(bySubject.size(), expected.size()) << ReadFile(box.CommandLineLog());
    for (const auto& [subject, want] : expected) {
        SCOPED_TRACE(subject);
        ASSERT_TRUE(bySubject.count(subject));
        const json& m = *bySubject.at(subject);
        EXPECT_EQ(FolderPath(mailbox, m.at("folder").get<int64_t>()), want.folder);
        EXPECT_EQ(m.at("flags").get<std::string>(), want.flags);
        std::vector<int64_t> tagIds;
        for (const std::string& name : want.tags) tagIds.push_back(TagId(mailbox, name));
        EXPECT_EQ(m.at("tags").get<std::vector<int64_t>>(), tagIds);
    }
    // The received date of a sent mail is when it was sent; of any other, when it arrived.
    EXPECT_EQ(bySubject.at("F13 sent")->at("date").get<int64_t>(), 1770026400000);
    EXPECT_EQ(bySubject.at("F01 read")->at("date").get<int64_t>(), 1769936430000);

    // Two tags were created, with the first two colours (in the order the
    // undated mails came); the existing one was found, not created again.
    std::map<std::string, int> colors;
    for (const json& tag : mailbox.at("tags")) colors[tag.at("name").get<std::string>()] = tag.at("color").get<int>();
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors["projekt x"], 3);
    EXPECT_EQ(std::set<int>({colors["Rot"], colors["Blau\\Grün"]}), std::set<int>({0, 1}));
    const std::string log = ReadFile(box.CommandLineLog());
    EXPECT_EQ(Count(log, "(MI): Created tag: "), 2u) << log;
}

}  // namespace
}  // namespace Talvex::E2E
