// Acceptance of the calendar conversion against an oracle that shares no
// code with it: every appointment and task of the pstgen fixture
// calendar_rules.pst is converted and built into the request the import
// sends, with the importing machine in three zones; occurrence_oracle.py then
// expands each request's rule with python3-dateutil and compares the set of
// occurrences (start, end, subject, location) with the set the fixture's
// description gives, and each task field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "calendar/convert/conversion.h"
#include "calendar/request_builder.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_store.h"
#include "platform/pst/pst.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Mail {
namespace {

namespace M = Platform::Mapi;
namespace fs = std::filesystem;

const std::string kFixture = TALVEX_FIXTURE_DIR "/calendar_rules.pst";
const std::string kDescription = TALVEX_SOURCE_DIR "/tests/fixtures/calendar_rules.json";
const std::string kOracle = TALVEX_SOURCE_DIR "/tests/calendar_convert/occurrence_oracle.py";

// Node ids of every message of the named folders below the IPM subtree.
std::vector<Pst::Nid> MessagesOf(const std::string& path) {
    std::vector<Pst::Nid> out;
    auto store = Pst::Store::Open(path);
    if (!store.ok()) return out;
    auto folders = store->IpmSubtree()->SubfolderIds();
    for (Pst::Nid nid : folders.ok() ? *folders : std::vector<Pst::Nid>{}) {
        auto folder = store->OpenFolder(nid);
        if (!folder.ok() || (folder->DisplayName() != "Calendar" && folder->DisplayName() != "Tasks")) continue;
        auto ids = folder->MessageIds();
        for (Pst::Nid m : ids.ok() ? *ids : std::vector<Pst::Nid>{}) out.push_back(m);
    }
    return out;
}

TEST(OccurrenceSets, EveryRequestDescribesTheOccurrencesThePstDescribes) {
    std::shared_ptr<M::MsgStore> store;
    ASSERT_EQ(M::OpenPstStore(kFixture, store), M::S_OK);
    std::vector<M::PropValue> keys;
    store->GetProps({M::PR_RECORD_KEY}, 0, keys);
    ASSERT_FALSE(keys.empty() || keys[0].IsError());
    const std::vector<Pst::Nid> nids = MessagesOf(kFixture);
    ASSERT_EQ(nids.size(), 15u);

    TestSupport::TempDir scratch;
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/Sao_Paulo"}) {
        SCOPED_TRACE(zone);
        TestSupport::ScopedTz tz(zone);
        const fs::path dir = fs::path(scratch.Path()) / fs::path(zone).filename();
        fs::create_directories(dir);
        for (Pst::Nid nid : nids) {
            uint32_t type = 0;
            std::shared_ptr<M::Unknown> object;
            ASSERT_EQ(store->OpenEntry(M::MakePstEntryId(keys[0].s, nid), 0, type, object), M::S_OK);
            MAPI::MapiMessage message;
            message.Initialize(std::dynamic_pointer_cast<M::Message>(object));
            ConversionContext context("me@example.org", true, {}, nullptr);
            CalendarItem item;
            ConversionReport report;
            const bool task = message.IsTask();
            ASSERT_EQ(task ? OOMTaskToTalvexAppt(message, item, context, report)
                           : OOMApptToTalvexAppt(message, item, context, report),
                      0);
            EXPECT_TRUE(report.problems.empty()) << message.Subject().value_or("") << ": " << report.problems[0];
            BuiltRequest built = BuildCalendarRequest(item, task ? kKindTask : kKindAppointment);
            ASSERT_TRUE(built.request);
            std::ofstream(dir / (std::to_string(nid) + ".xml")) << built.request->Serialize();
        }
        const std::string command = "python3 " + kOracle + " " + kDescription + " " + dir.string() + " > " +
                                    (dir / "oracle.txt").string() + " 2>&1";
        const int rc = std::system(command.c_str());
        std::ifstream in(dir / "oracle.txt");
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rc, 0) << output;
        // The oracle's count, so that a run that compared nothing cannot pass.
        EXPECT_NE(output.find("15 items, 501 occurrences compared, 0 differences"), std::string::npos) << output;
        std::cout << zone << ": " << output;
    }
}

}  // namespace
}  // namespace Talvex::Mail
