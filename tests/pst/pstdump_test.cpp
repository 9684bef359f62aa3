// pstdump as a user runs it: output shape and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/pst/pst_builder.h"
#include "tests/pst/test_util.h"
#include "tools/pstdump/dump.h"

namespace Talvex::PstTest {
namespace {

int RunDump(std::vector<std::string> args, std::string& out, std::string& err) {
    std::ostringstream o, e;
    int rc = PstDump::Run(args, o, e);
    out = o.str();
    err = e.str();
    return rc;
}

TEST(PstDump, JsonListsFoldersWithCountsAndItems) {
    std::string out, err;
    ASSERT_EQ(RunDump({"--json", "--items", TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst"}, out, err), 0) << err;
    auto j = nlohmann::json::parse(out);
    const nlohmann::json* inbox = nullptr;
    for (const auto& f : j["folders"])
        if (f["path"] == "Top of Personal Folders/Inbox") inbox = &f;
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ((*inbox)["count"], 8);
    ASSERT_EQ((*inbox)["items"].size(), 8u);
    const auto& first = (*inbox)["items"][0];
    EXPECT_EQ(first["class"], "IPM.Note");
    EXPECT_EQ(first["subject"], "Multiple attachments");
    EXPECT_EQ(first["submitTime"], "2011-06-21T23:51:07Z");
    ASSERT_EQ(first["attachments"].size(), 3u);
    EXPECT_EQ(first["attachments"][1]["name"], "Sunset.jpg");
    EXPECT_TRUE(j["failures"].empty());
}

TEST(PstDump, PropsPrintsNamedPropertiesAndTypes) {
    std::string out, err;
    ASSERT_EQ(RunDump({"--props", "0x200144", TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst"}, out, err), 0) << err;
    EXPECT_NE(out.find("0x0037001F  PT_UNICODE  \"??Multiple attachments\""), std::string::npos) << out;
    // A named property of the common property set, with its name.
    EXPECT_NE(
        out.find("0x801A001F  PT_UNICODE  {00062008-0000-0000-C000-000000000046}:0x8580  \"saqib.razzaq@xp.local\""),
        std::string::npos);
    EXPECT_NE(out.find("attachment 0x"), std::string::npos);
}

TEST(PstDump, DamagedMessageIsListedAndExitStatusSaysSo) {
    Bytes file = ReadFile(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    auto h = Pst::ParseHeader(file);
    Pst::BTrees trees(file, *h);
    auto ref = trees.FindNode(0x200164).value();
    auto block = trees.FindBlock(ref.data, 0).value();
    file[block.ib + 20] ^= 0xFF;
    const std::string path = ::testing::TempDir() + "damaged.pst";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::string out, err;
    EXPECT_EQ(RunDump({"--items", path}, out, err), 1);
    EXPECT_NE(out.find("FAILED node 0x200164: block"), std::string::npos) << out;
    EXPECT_NE(out.find("Multiple attachments"), std::string::npos);  // the rest is listed
    std::remove(path.c_str());
}

TEST(PstDump, MessageMissingFromItsFolderTableIsReported) {
    std::vector<SimpleMessage> msgs{{"IPM.Note", Utf16("one"), "", {}}, {"IPM.Note", Utf16("two"), "", {}}};
    Bytes file = BuildSimpleStore(msgs, BuildOptions{}, 1252, true);
    const std::string path = ::testing::TempDir() + "unlisted.pst";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::string out, err;
    EXPECT_EQ(RunDump({path}, out, err), 1);
    EXPECT_NE(out.find("Top of Personal Folders/Inbox  [IPF.Note]  1 items"), std::string::npos) << out;
    EXPECT_NE(out.find("FAILED node 0x200024: message of folder 0x8042 is missing from its contents table"),
              std::string::npos)
        << out;
    std::remove(path.c_str());
}

TEST(PstDump, UnreadableFileAndBadArgumentsExitWithTwo) {
    std::string out, err;
    EXPECT_EQ(RunDump({TALVEX_TESTDATA_DIR "/pst/bulk-added.pst"}, out, err), 2);
    EXPECT_NE(err.find("B-tree root"), std::string::npos);
    EXPECT_EQ(RunDump({"--props", "xyz", TALVEX_TESTDATA_DIR "/pst/empty.pst"}, out, err), 2);
    EXPECT_EQ(RunDump({}, out, err), 2);
}

}  // namespace
}  // namespace Talvex::PstTest
