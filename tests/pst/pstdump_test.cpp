// pstdump as a user runs it: output shape and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tests/pst/pst_builder.h"
#include "tests/pst/test_util.h"
#include "tools/pstdump/dump.h"

namespace Talvex::PstTest {
namespace {

// Runs the tool in-process with both streams captured, and returns its exit status. The tests
// below expect 0 on success, 1 when a node failed but the rest was still listed, and 2 for bad
// arguments or a file that cannot be opened.
int RunDump(std::vector<std::string> args, std::string& out, std::string& err) {
    std::ostringstream o, e;
    int rc = PstDump::Run(args, o, e);
    out = o.str();
    err = e.str();
    return rc;
}

TEST(PstDump, JsonListsFoldersWithCountsAndItems) {
    std::string out, err;
    // Streaming err after the assertion puts the tool's error text into the failure message when
    // the exit status is not 0.
    ASSERT_EQ(RunDump({"--json", "--items", TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst"}, out, err), 0) << err;
    auto j = nlohmann::json::parse(out);
    const nlohmann::json* inbox = nullptr;
    // On a non-const json, operator[] gives null when "folders" is missing, and the loop then runs
    // zero times. That leaves inbox null, so the ASSERT_NE below fails instead of crashing. The
    // pointer stays valid because j is not changed afterwards.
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
    EXPECT_NE(out.find("0x0037001F  PT_UNICODE  PidTagSubject  \"??Multiple attachments\""), std::string::npos) << out;
    // A named property of the common property set, with its name.
    EXPECT_NE(
        out.find("0x801A001F  PT_UNICODE  {00062008-0000-0000-C000-000000000046}:0x8580  \"saqib.razzaq@xp.local\""),
        std::string::npos);
    EXPECT_NE(out.find("attachment 0x"), std::string::npos);
}

TEST(PstDump, DamagedMessageIsListedAndExitStatusSaysSo) {
    // Finds the node's data block through the B-trees, then flips every bit of one byte 20 bytes
    // into it. Only that message fails to read, and the rest of the file stays intact.
    Bytes file = ReadFile(TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst");
    auto h = Pst::ParseHeader(file);
    Pst::BTrees trees(file, *h);
    auto ref = trees.FindNode(0x200164).value();
    auto block = trees.FindBlock(ref.data, 0).value();
    file[block.ib + 20] ^= 0xFF;
    const std::string path = ::testing::TempDir() + "damaged.pst";
    // The temporary ofstream is flushed and closed at the end of this statement, so the whole file
    // is on disk before RunDump opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::string out, err;
    // Damage to one message gives exit status 1 and a FAILED line, not an abort. The listing goes
    // on past it, as the next two checks show.
    EXPECT_EQ(RunDump({"--items", path}, out, err), 1);
    EXPECT_NE(out.find("FAILED node 0x200164: block"), std::string::npos) << out;
    EXPECT_NE(out.find("Multiple attachments"), std::string::npos);  // the rest is listed
    std::remove(path.c_str());
}

TEST(PstDump, MessageMissingFromItsFolderTableIsReported) {
    std::vector<SimpleMessage> msgs{{"IPM.Note", Utf16("one"), "", {}}, {"IPM.Note", Utf16("two"), "", {}}};
    // With unlistLast, the node of the second message ("two") is still written, but the Inbox
    // contents table lists only "one". So the folder reports 1 item, and the unlisted node
    // 0x200024 is named as a failure.
    Bytes file = BuildSimpleStore(msgs, BuildOptions{}, 1252, true);
    const std::string path = ::testing::TempDir() + "unlisted.pst";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::string out, err;
    // The text output is checked here, so no "--json" or "--items" is passed.
    EXPECT_EQ(RunDump({path}, out, err), 1);
    EXPECT_NE(out.find("Top of Personal Folders/Inbox  [IPF.Note]  1 items"), std::string::npos) << out;
    EXPECT_NE(out.find("FAILED node 0x200024: message of folder 0x8042 is missing from its contents table"),
              std::string::npos)
        << out;
    std::remove(path.c_str());
}

// The header summary against what pffinfo, an independent reader, says of the
// same real files, and against what pstgen was asked to write.
TEST(PstDump, HeaderSummaryAgreesWithAnotherReaderAndTheWriter) {
    // Compares the JSON header with pffinfo's output for three real files. pffinfo must be
    // installed: if it printed nothing, the ASSERT on "Encryption type" fails the test. A "64-bit"
    // file type maps to "Unicode PST", anything else to "ANSI PST", and all three samples have
    // 512-byte pages.
    for (const char* name : {"outlook-sample.pst", "contacts-calendar.pst", "empty.pst"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(TALVEX_TESTDATA_DIR "/pst/") + name;
        std::string out, err;
        ASSERT_EQ(RunDump({"--json", path}, out, err), 0) << err;
        const auto header = nlohmann::json::parse(out)["header"];
        std::string info;
        // The path is single-quoted for the shell and pffinfo's stderr is thrown away. If popen
        // fails, info stays empty and the next assertion catches it.
        if (FILE* p = popen(("pffinfo '" + path + "' 2>/dev/null").c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) info.append(buffer, n);
            pclose(p);
        }
        ASSERT_NE(info.find("Encryption type"), std::string::npos) << "pffinfo (pff-tools) gave nothing";
        EXPECT_NE(info.find("File size:\t\t" + std::to_string(header["fileSize"].get<uint64_t>()) + " bytes"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("Encryption type:\t" + header["encryption"].get<std::string>()), std::string::npos) << info;
        EXPECT_EQ(header["format"],
                  info.find("File type:\t\t64-bit") != std::string::npos ? "Unicode PST" : "ANSI PST");
        EXPECT_EQ(header["pageSize"], 512);
    }

    struct Variant {
        const char* options;
        const char* format;
        const char* encryption;
        int pageSize;
    } variants[] = {
        {"--format ansi --encryption none", "ANSI PST", "none", 512},
        {"--format unicode --encryption high", "Unicode PST", "high", 512},
        {"--format ost4k --encryption compressible", "Unicode OST with 4 KiB pages", "compressible", 4096},
    };
    // Each variant runs the built pstgen to write five messages to the same temporary path. It
    // then checks the first line of the text summary, and the file is removed before the next
    // variant.
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.options);
        const std::string path = ::testing::TempDir() + "variant.pst";
        const std::string command =
            std::string(TALVEX_BINARY_DIR "/bin/pstgen --generate --messages 5 ") + v.options + " -o " + path;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string out, err;
        ASSERT_EQ(RunDump({path}, out, err), 0) << err;
        // If the output has no newline, find returns npos and substr keeps the whole output.
        const std::string first = out.substr(0, out.find('\n'));
        // rfind(prefix, 0) == 0 is a starts-with test. The file size follows the prefix but is not
        // checked, because it depends on the generator.
        EXPECT_EQ(first.rfind(std::string("format: ") + v.format + ", encryption: " + v.encryption +
                                  ", page size: " + std::to_string(v.pageSize) + ", file size: ",
                              0),
                  0u)
            << first;
        // The count must match the "--messages 5" passed to pstgen.
        EXPECT_NE(first.find(", items: 5"), std::string::npos) << first;
        std::remove(path.c_str());
    }
}

TEST(PstDump, PropertyValuesKeepTheirTypeInJsonAndTimesAreIsoUtc) {
    const std::string file = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";
    std::string out, err;
    ASSERT_EQ(RunDump({"--props", "0x200144", "--json", file}, out, err), 0) << err;
    // Only properties with a "name" key go into the map, and a repeated name keeps its last entry.
    // A name that never shows up makes byName[...] a null json, so its comparison fails rather
    // than throws.
    std::map<std::string, nlohmann::json> byName;
    const auto listing = nlohmann::json::parse(out);
    for (const auto& p : listing["properties"])
        if (p.contains("name")) byName[p["name"].get<std::string>()] = p;
    // The importance stays a JSON number, 1, not the string "1".
    EXPECT_EQ(byName["PidTagImportance"]["value"], 1);
    EXPECT_EQ(byName["PidTagClientSubmitTime"]["value"], "2011-06-21T23:51:07Z");
    EXPECT_EQ(byName["PidTagMessageClass"]["value"], "IPM.Note");
    std::string folder;
    // Node 0x122 is a folder. Its PidTagSubfolders must come out as the JSON boolean true, and
    // sawSubfolders makes sure that check actually ran.
    ASSERT_EQ(RunDump({"--props", "0x122", "--json", file}, folder, err), 0) << err;
    bool sawSubfolders = false;
    for (const auto& p : nlohmann::json::parse(folder)["properties"].get<std::vector<nlohmann::json>>())
        if (p.value("name", "") == "PidTagSubfolders") {
            EXPECT_EQ(p["value"], true);
            sawSubfolders = true;
        }
    EXPECT_TRUE(sawSubfolders);
    // Binary values are base64 of the stored bytes: the search key is "SMTP:SAQIB.RAZZAQ@XP.LOCAL\0".
    EXPECT_EQ(byName["PidTagSentRepresentingSearchKey"]["value"], "U01UUDpTQVFJQi5SQVpaQVFAWFAuTE9DQUwA");

    // The same id in decimal gives the same listing; in text, times are ISO too.
    std::string decimal;
    // std::to_string(0x200144) is "2097476", and the listing must match the hex run byte for byte.
    ASSERT_EQ(RunDump({"--props", std::to_string(0x200144), "--json", file}, decimal, err), 0) << err;
    EXPECT_EQ(decimal, out);
    std::string text;
    ASSERT_EQ(RunDump({"--props", "0x200144", file}, text, err), 0);
    EXPECT_NE(text.find("0x00390040  PT_SYSTIME  PidTagClientSubmitTime  2011-06-21T23:51:07Z"), std::string::npos)
        << text;
}

TEST(PstDump, IdsAreReadAsHexOrDecimalAndAnUnknownOneIsNamed) {
    struct IdCase {
        const char* text;
        std::optional<uint32_t> id;
    } ids[] = {{"0x200144", 0x200144}, {"0X20014a", 0x20014A},       {"2097476", 2097476},
               {"0100", 100},          {"0x", std::nullopt},         {"12ab", std::nullopt},
               {"-1", std::nullopt},   {"4294967296", std::nullopt}, {"0x1FFFFFFFF", std::nullopt}};
    // "0X" and mixed-case hex digits are accepted, and "0100" is decimal 100, not octal. A bare
    // "0x", trailing letters after decimal digits, a sign, and values past 32 bits (4294967296 is
    // 2^32, as is 0x1FFFFFFFF less one) all give nullopt.
    for (const IdCase& c : ids) EXPECT_EQ(PstDump::ParseNodeId(c.text), c.id) << c.text;

    const std::string file = TALVEX_TESTDATA_DIR "/pst/outlook-sample.pst";
    std::string out, err;
    // A well-formed id that matches no node gives exit status 2 with stdout empty. RunDump
    // overwrites out and err on each call, so reusing them is fine.
    EXPECT_EQ(RunDump({"--props", "0x7777777", file}, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("has no object with node id 0x7777777"), std::string::npos) << err;
    // "0x12x" fails to parse, which is a usage error with the same status 2 as an unknown id.
    EXPECT_EQ(RunDump({"--props", "0x12x", file}, out, err), 2);
    EXPECT_NE(err.find("'0x12x' is not a node id"), std::string::npos) << err;
    // Without the importer's conversions linked in, --export says so instead of doing half a job.
    EXPECT_EQ(RunDump({"--export", "0x200144", file}, out, err), 2);
    EXPECT_NE(err.find("--export"), std::string::npos);
}

TEST(PstDump, HelpAndVersionOnStandardOutput) {
    std::string out, err;
    // Help goes to stdout with exit status 0 and nothing on stderr. Each listed option is checked
    // only as a substring of the text.
    EXPECT_EQ(RunDump({"--help"}, out, err), 0);
    EXPECT_EQ(err, "");
    for (const char* option : {"--items", "--props", "--export", "-o", "--json", "--version", "Exit status"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    EXPECT_EQ(RunDump({"--version"}, out, err), 0);
    EXPECT_EQ(out.rfind("pstdump ", 0), 0u);
    // An unknown option is rejected before the file argument is used, so stdout stays empty.
    EXPECT_EQ(RunDump({"--frobnicate", "x.pst"}, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("unknown option --frobnicate"), std::string::npos);
}

TEST(PstDump, UnreadableFileAndBadArgumentsExitWithTwo) {
    std::string out, err;
    // bulk-added.pst cannot be read because its block B-tree root page is damaged. An unreadable
    // file shares exit status 2 with bad arguments.
    EXPECT_EQ(RunDump({TALVEX_TESTDATA_DIR "/pst/bulk-added.pst"}, out, err), 2);
    EXPECT_NE(err.find("B-tree root"), std::string::npos);
    // "xyz" is not a node id, so the run fails even though the file opens.
    EXPECT_EQ(RunDump({"--props", "xyz", TALVEX_TESTDATA_DIR "/pst/empty.pst"}, out, err), 2);
    // Running with no arguments at all, not even a file, is also a usage error.
    EXPECT_EQ(RunDump({}, out, err), 2);
}

}  // namespace
}  // namespace Talvex::PstTest
