// The appointments of real PST files written by Outlook, against a reader
// that shares no code with ours: readpst exports each file's calendar, the
// oracle expands its events in the appointments' own zone (which the export
// leaves out) and compares every occurrence with the requests our
// conversion builds, with the importing machine in two zones.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "request_files.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Mail {
namespace {

namespace fs = std::filesystem;

TEST(RealFileOccurrences, EveryAppointmentOfARealFileHasReadpstsOccurrences) {
    if (std::system("command -v readpst >/dev/null") != 0) GTEST_SKIP() << "readpst (pst-utils) is not installed";
    struct File {
        const char* name;
        const char* zone;     // the zone the file's appointments were written in
        const char* changes;  // what readpst does not export: deleted and moved occurrences ("" for none)
        const char* count;    // the oracle's line, so that a run that compared nothing cannot pass
    } files[] = {
        // A weekly series without end in Pacific time (the summer and winter
        // times differ in UTC), one occurrence deleted and two moved.
        {"dist-list.pst", "America/Los_Angeles", "dist-list-changes.json",
         "1 items, 752 occurrences compared, 0 differences"},
        // Nine copies of one meeting in Pakistan's zone; the file repeats the subject.
        {"contacts-calendar.pst", "Asia/Karachi", "", "9 items, 9 occurrences compared, 0 differences"},
        {"outlook-sample.pst", "Asia/Karachi", "", "1 items, 1 occurrences compared, 0 differences"},
    };
    TestSupport::TempDir scratch;
    for (const File& file : files) {
        const std::string path = std::string(TALVEX_SOURCE_DIR "/tests/data/pst/") + file.name;
        const std::vector<Pst::Nid> nids = MessagesOfFolders(path, {"Calendar"});
        const fs::path ics = fs::path(scratch.Path()) / file.name / "ics";
        fs::create_directories(ics);
        ASSERT_EQ(std::system(("readpst -q -t a -o " + ics.string() + " " + path).c_str()), 0) << file.name;
        for (const char* zone : {"UTC", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(file.name) + " imported in " + zone);
            TestSupport::ScopedTz tz(zone);
            const fs::path dir = fs::path(scratch.Path()) / file.name / fs::path(zone).filename();
            fs::create_directories(dir);
            const std::vector<std::string> problems = WriteRequests(path, nids, dir);
            EXPECT_TRUE(problems.empty()) << problems.front();
            int rc = 0;
            const std::string output =
                RunOracle("--ics " + ics.string() + " " + file.zone + " " + dir.string() + " " +
                              (*file.changes ? TALVEX_SOURCE_DIR "/tests/calendar_convert/" + std::string(file.changes)
                                             : std::string()),
                          dir, rc);
            EXPECT_EQ(rc, 0) << output;
            EXPECT_NE(output.find(file.count), std::string::npos) << output;
            std::cout << file.name << " in " << zone << ": " << output;
        }
    }
}

}  // namespace
}  // namespace Talvex::Mail
