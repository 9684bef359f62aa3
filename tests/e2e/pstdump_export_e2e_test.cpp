// pstdump --export writes an item as the importer sends it: the .eml is the
// very MIME text qvr-import uploaded for it (multipart boundaries, which
// carry the moment they were made, masked), and the .msg is an Outlook
// message file. Files already there are never written over.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "qvr_process.h"
#include "sim_setup.h"
#include "tests/support/run_program.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string MaskBoundaries(const std::string& mime) {
    static const std::regex kBoundary("Boundary-00=_[^\"\\s]{20}");
    return std::regex_replace(mime, kBoundary, "Boundary-00=_X");
}

TEST(PstdumpExportE2E, TheEmlIsWhatTheImporterUploadedForThatItem) {
    const std::string pst = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";
    auto sim = StartSim();
    Sandbox box;
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {pst};
    ASSERT_EQ(RunQvrImport(box, {"-NoPause", box.Write("import.xml", ConfigXml(parts))}).exitStatus, 0);
    std::optional<std::string> uploaded;
    const json state = sim->State();
    for (const json& m : Mailbox(state, "user@example.com").at("messages")) {
        // The Inbox one: Sent Items holds a mail of the same subject.
        const int64_t id = m.at("id").get<int64_t>();
        if (m.at("folder") == 2 && StoredSubject(*sim, "user@example.com", id) == "Multiple attachments")
            uploaded = sim->MessageMime("user@example.com", id);
    }
    ASSERT_TRUE(uploaded.has_value());

    // 0x200144 is that mail (pstdump --items lists it in the Inbox).
    const std::string base = box.Root() + "/item";
    auto exported = TestSupport::RunProgram({PSTDUMP_PATH, "--export", "0x200144", "-o", base, pst},
                                            {"TMPDIR=" + box.Root() + "/tmp", "HOME=" + box.Root()});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    EXPECT_EQ(exported.out, "wrote " + base + ".eml and " + base + ".msg\n");
    EXPECT_TRUE(MaskBoundaries(ReadFile(base + ".eml")) == MaskBoundaries(*uploaded)) << "not what was uploaded";
    EXPECT_EQ(ReadFile(base + ".msg").substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    EXPECT_EQ(fs::status(base + ".eml").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The profile it made to read the item is gone with its scratch directory.
    EXPECT_TRUE(fs::is_empty(box.Root() + "/tmp"));
    EXPECT_FALSE(fs::exists(box.Root() + "/.config/talvex"));

    const std::string before = ReadFile(base + ".eml");
    auto again = TestSupport::RunProgram({PSTDUMP_PATH, "--export", "0x200144", "-o", base, pst});
    EXPECT_EQ(again.exitStatus, 2);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(base + ".eml"), before);

    // A folder is not an item; nothing is left behind for it.
    auto folder = TestSupport::RunProgram({PSTDUMP_PATH, "--export", "0x122", "-o", box.Root() + "/folder", pst},
                                          {"TMPDIR=" + box.Root() + "/tmp"});
    EXPECT_EQ(folder.exitStatus, 2);
    EXPECT_NE(folder.err.find("is not an item"), std::string::npos) << folder.err;
    EXPECT_FALSE(fs::exists(box.Root() + "/folder.eml"));
}

}  // namespace
}  // namespace Talvex::E2E
