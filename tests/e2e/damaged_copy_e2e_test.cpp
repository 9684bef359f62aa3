// Damaged copies imported end to end: pstgen fixtures and real files, each
// damaged by the shared seeded generator, imported by qvr-import into
// talvex-sim. Whatever the damage, no item goes missing without a word:
// every item the undamaged file holds has arrived, was left out by rule, or
// is counted as not imported in the report (each of those is also named in
// an error); and a run that lost anything ends with a non-zero status.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>

#include "file_items.h"
#include "platform/pst/ndb/ndb.h"
#include "qvr_process.h"
#include "sim_setup.h"
#include "tests/support/block_damage.h"
#include "tests/support/pst_damage.h"

namespace Talvex::E2E {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TestSupport::DamageKind;
using TestSupport::DamageSpec;

struct CopyCase {
    std::string file;
    DamageSpec damage;
};

std::vector<CopyCase> Copies() {
    const std::string fixtures = TALVEX_FIXTURE_DIR "/";
    const std::string shared = TALVEX_TESTDATA_DIR "/pst/";
    const std::vector<std::string> files = {fixtures + "conversion_mail.pst", fixtures + "conversion_edges.pst",
                                            fixtures + "msg_kinds.pst",       fixtures + "mail_fidelity.pst",
                                            fixtures + "conversion_ansi.pst", fixtures + "pstgen_calendar.pst",
                                            shared + "outlook-sample.pst",    shared + "contacts-calendar.pst",
                                            shared + "dist-list.pst",         shared + "sample-contacts.pst"};
    const DamageSpec kinds[] = {{DamageKind::InvertedRuns, 4, 0, 16, 0},
                                {DamageKind::BitFlips, 200, 0, 16, 0},
                                {DamageKind::ZeroedPages, 3, 0, 16, 0},
                                {DamageKind::Truncation, 1, 0, 16, 0}};
    std::vector<CopyCase> out;
    uint64_t seed = 31;
    for (const std::string& file : files)
        for (DamageSpec damage : kinds)
            for (int copies = 0; copies < 2; ++copies) {
                damage.seed = seed++;
                out.push_back({file, damage});
            }
    return out;
}

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << fs::path(c.file).filename().string() << ", " << TestSupport::DescribeDamage(c.damage);
}

std::string CopyName(const CopyCase& c) {
    std::string name = fs::path(c.file).stem().string() + "_" + TestSupport::DescribeDamage(c.damage);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

const FileItems& ItemsOf(const std::string& path) {
    static std::map<std::string, FileItems> counted;
    auto it = counted.find(path);
    if (it == counted.end()) it = counted.emplace(path, CountItems(path)).first;
    return it->second;
}

// Warnings for items the import leaves out by its rules (kinds it does not
// import, lists whose members were all invalid, appointments already
// imported, contacts the server takes as empty): accounted for, not lost.
size_t WarnedByRule(const json& warnings) {
    static const std::regex byRule(
        "(items of class .* are not imported|^Ignoring empty PDL|has already been migrated, hence skipping it|"
        "contact must have fields)");
    size_t n = 0;
    for (const json& w : warnings)
        if (std::regex_search(w.get<std::string>(), byRule)) ++n;
    return n;
}

std::string Lines(const json& texts) {
    std::string out;
    for (const json& t : texts) out += "  " + t.get<std::string>() + "\n";
    return out;
}

// One damaged copy imported by qvr-import into a simulator of its own, and
// what the run says it cost.
struct ImportedCopy {
    RunResult run;
    json pst;
    std::string log;
    size_t arrived = 0, lost = 0, lostAttachments = 0, uncounted = 0, byRule = 0;
    std::string story;  // all of it, for the messages of failed checks
};

ImportedCopy ImportCopy(Sandbox& box, const std::string& copy) {
    ImportedCopy out;
    auto sim = StartSim();
    ConfigParts parts;
    parts.port = sim->Port();
    parts.psts = {copy};
    const std::string reportPath = box.Root() + "/report.json";
    out.run = RunQvrImport(box, {"-NoPause", "--report", reportPath, box.Write("import.xml", ConfigXml(parts))});
    out.log = ReadFile(box.CommandLineLog());
    const json report = json::parse(ReadFile(reportPath));
    EXPECT_EQ(report.at("imports").size(), 1u) << out.run.output;
    out.pst = report.at("imports").at(0).at("psts").at(0);
    EXPECT_EQ(report.at("exitStatus").get<int>(), out.run.exitStatus);

    const json box_ = Mailbox(sim->State(), "user@example.com");
    out.arrived = box_.at("messages").size() + box_.at("contacts").size() + box_.at("calendar").size();
    out.lost = out.pst.at("lost").at("items").get<size_t>();
    out.lostAttachments = out.pst.at("lost").at("attachments").get<size_t>();
    out.uncounted = out.pst.at("lost").at("uncounted").get<size_t>();
    out.byRule = LeftOutByRule(out.log) + WarnedByRule(out.pst.at("warnings"));
    out.story = "arrived " + std::to_string(out.arrived) + ", lost " + std::to_string(out.lost) + " and " +
                std::to_string(out.lostAttachments) + " attachments (" + std::to_string(out.uncounted) +
                " losses uncounted)" + ", left out by rule " + std::to_string(out.byRule) + ", exit " +
                std::to_string(out.run.exitStatus) + "\nerrors:\n" + Lines(out.pst.at("errors")) + "warnings:\n" +
                Lines(out.pst.at("warnings")) + "output:\n" + out.run.output;
    return out;
}

class DamagedCopyImport : public ::testing::TestWithParam<CopyCase> {};

TEST_P(DamagedCopyImport, EveryItemArrivesOrIsCountedAsNotImported) {
    const CopyCase& c = GetParam();
    const FileItems& original = ItemsOf(c.file);
    ASSERT_TRUE(original.opened) << c.file;
    ASSERT_GT(original.walked, 0u) << c.file;

    Sandbox box;
    std::string bytes = ReadFile(c.file);
    TestSupport::Damage(bytes, c.damage);
    const ImportedCopy imported = ImportCopy(box, box.Write("damaged.pst", bytes));
    const RunResult& run = imported.run;
    const json& pst = imported.pst;
    const size_t arrived = imported.arrived, lost = imported.lost, lostAttachments = imported.lostAttachments,
                 uncounted = imported.uncounted, byRule = imported.byRule;
    const std::string& story = imported.story;

    EXPECT_LE(arrived, original.walked) << "items made up\n" << story;
    if (arrived == 0 && lost == 0 && !pst.at("errors").empty() && pst.at("attempts").empty()) {
        // The copy cannot be opened as a PST at all: the run fails and says
        // why in the reader's words, on the console.
        EXPECT_NE(run.exitStatus, 0) << story;
        EXPECT_NE(run.output.find("cannot be read as a PST file: "), std::string::npos) << story;
        return;
    }
    if (uncounted == 0) {
        EXPECT_EQ(arrived + lost + byRule, original.walked) << story;
    } else {
        // Where the damaged file no longer tells how many items a loss took
        // (an index page gone, a folder whose count cannot be read), the run
        // says so and what it could count stays within the file's items.
        EXPECT_LE(arrived + lost + byRule, original.walked) << story;
        EXPECT_NE(run.output.find("and more that the damaged file no longer lets count"), std::string::npos) << story;
    }
    if (arrived + byRule < original.walked || lost > 0 || uncounted > 0) {
        EXPECT_NE(run.exitStatus, 0) << story;
        EXPECT_GE(pst.at("errors").size(), 1u) << story;
    }
    // Attachments left out: each named in a warning, and the run is not a success.
    size_t attachmentWarnings = 0;
    for (const json& w : pst.at("warnings")) attachmentWarnings += w.get<std::string>().rfind("Attachment \"", 0) == 0;
    EXPECT_EQ(attachmentWarnings, lostAttachments) << story;
    if (lostAttachments > 0) {
        EXPECT_NE(run.exitStatus, 0) << story;
    }
    if (run.exitStatus == 0) {
        EXPECT_TRUE(pst.at("errors").empty()) << story;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedCopyImport, ::testing::ValuesIn(Copies()),
                         [](const auto& info) { return CopyName(info.param); });

// The map of named properties damaged: a contact or list whose fields are
// kept under names then looks empty. It is counted as not imported and
// named, not left out by rule as empty, and every item that keeps fields
// under names is named in a warning: the loss is counted item by item.
TEST(DamagedNameMap, ItemsThatLoseFieldsAreNamedAndEmptyLookingContactsCounted) {
    const std::string file = TALVEX_TESTDATA_DIR "/pst/sample-contacts.pst";
    const FileItems& original = ItemsOf(file);
    ASSERT_TRUE(original.opened);
    Sandbox box;
    const ImportedCopy imported =
        ImportCopy(box, TestSupport::DamageNode(TestSupport::ReadBytes(file), box.Root() + "/damaged.pst",
                                                Pst::SpecialNid::NameToIdMap));
    EXPECT_EQ(imported.uncounted, 0u) << imported.story;
    EXPECT_EQ(imported.arrived + imported.lost + imported.byRule, original.walked) << imported.story;
    EXPECT_NE(imported.run.exitStatus, 0) << imported.story;
    size_t lookEmpty = 0;
    for (const json& e : imported.pst.at("errors"))
        lookEmpty +=
            e.get<std::string>().find("its fields are kept under names that the damaged map") != std::string::npos;
    EXPECT_GE(lookEmpty, 1u) << imported.story;
    EXPECT_EQ(imported.log.find("Skipping Empty Contact"), std::string::npos) << imported.story;
    size_t named = 0;
    for (const json& w : imported.pst.at("warnings"))
        named += w.get<std::string>().find("keeps fields under names that the damaged map") != std::string::npos;
    EXPECT_GE(named, lookEmpty) << imported.story;
}

}  // namespace
}  // namespace Talvex::E2E
