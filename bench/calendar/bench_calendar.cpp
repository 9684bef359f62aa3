// Appointments per second: a pstgen file of 5,000 appointments (30 % of them
// weekly series, each with a deleted and a moved occurrence, in five zones)
// converted into the requests the import sends (read from the PST, object-
// model view, conversion, request built and serialized), against readpst's
// conversion of the same file's appointments to iCalendar (-t a) in the same
// run. Prints both rates and the ratio. Plain main: the best of three runs.
//
//   build/bin/bench_calendar [appointments]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "calendar/convert/conversion.h"
#include "calendar/request_builder.h"
#include "platform/mapi/entry_ids.h"
#include "platform/mapi/pst_store.h"
#include "platform/pst/pst.h"
#include "tools/pstgen/describe.h"
#include "tools/pstgen/pst_writer.h"

namespace M = Talvex::Platform::Mapi;
namespace fs = std::filesystem;
using namespace Talvex;

namespace {

// Runs fn reps times and returns the shortest steady-clock duration in seconds; the 1e30 start is
// replaced by the first run, so it comes back unchanged only when reps is 0 or less.
double BestSeconds(int reps, const std::function<void()>& fn) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Builds the pstgen JSON for count appointments, one per index: day cycles 1..28, month advances
// every 28 items, hour cycles 8..16. For i = 30: day 3, month 2, hour 11, so the start is
// 2026-02-03T11:00:00, with the end half an hour later.
std::string Description(int count) {
    const char* zones[] = {"W. Europe Standard Time", "Pacific Standard Time", "Eastern Standard Time",
                           "Tokyo Standard Time", "AUS Eastern Standard Time"};
    std::string items;
    for (int i = 0; i < count; ++i) {
        const int day = 1 + i % 28, month = 1 + (i / 28) % 12, hour = 8 + i % 9;
        char start[32], end[32];
        std::snprintf(start, sizeof start, "2026-%02d-%02dT%02d:00:00", month, day, hour);
        std::snprintf(end, sizeof end, "2026-%02d-%02dT%02d:30:00", month, day, hour);
        std::string item = std::string(i ? "," : "") + R"({"subject": "Appointment )" + std::to_string(i) +
                           R"(", "body": "Agenda and notes for the meeting.", "appointment": {"start": ")" + start +
                           R"(", "end": ")" + end + R"(", "timeZone": ")" + zones[i % 5] + R"(", "location": "Room )" +
                           std::to_string(i % 40) +
                           R"(", "attendees": [{"name": "Bea", "email": "bea@example.org", "response": "accepted"}])";
        // Indexes 0, 1 and 2 of every ten get a series, giving the 30 % of weekly series.
        if (i % 10 < 3) {
            // Weekly on the start's weekday, 20 times; the 2nd deleted, the 3rd an hour later.
            char second[16], third[16], moved[32], movedEnd[32];
            // Writes the date `weeks` weeks after the start. tm_year counts from 1900, so 126 is
            // 2026; timegm normalizes the fields in place, so day 28 of December plus 14 days
            // becomes 2027-01-11.
            auto date = [&](int weeks, char* out, size_t size) {
                std::tm t{};
                t.tm_year = 126;
                t.tm_mon = month - 1;
                t.tm_mday = day + 7 * weeks;
                t.tm_hour = 12;
                timegm(&t);
                // The moduli keep each field within its width, so the text fits the 16-byte
                // buffers.
                std::snprintf(out, size, "%04d-%02d-%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
                              t.tm_mday % 100);
            };
            date(1, second, sizeof second);
            date(2, third, sizeof third);
            // The moved occurrence keeps its date and starts one hour later; hour is at most 16,
            // so at most 17:00.
            std::snprintf(moved, sizeof moved, "%sT%02d:00:00", third, hour + 1);
            std::snprintf(movedEnd, sizeof movedEnd, "%sT%02d:30:00", third, hour + 1);
            item += std::string(R"(, "recurrence": {"type": "weekly", "count": 20, "deleted": [")") + second +
                    R"("], "exceptions": [{"date": ")" + third + R"(", "start": ")" + moved + R"(", "end": ")" +
                    movedEnd + R"(", "subject": "Moved"}]})";
        }
        // The two braces close the appointment object and the item object.
        items += item + "}}";
    }
    return R"({"store": {"name": "Calendar bench"}, "folders": [{"name": "Calendar", "class": "IPF.Appointment", "items": [)" +
           items + "]}]}";
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    // The process id in the directory name keeps concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("bench_calendar_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string pst = (dir / "calendar.pst").string();
    {
        PstGen::Described described = PstGen::Describe(Description(count), ".");
        std::string error;
        if (!PstGen::WritePst(described.store, pst, described.options, error)) {
            std::fprintf(stderr, "could not write %s: %s\n", pst.c_str(), error.c_str());
            return 1;
        }
    }

    // The message ids are collected once, outside the timing, so the timed runs measure only
    // opening and conversion.
    std::vector<Pst::Nid> nids;
    {
        auto store = Pst::Store::Open(pst);
        const auto subfolders = store->IpmSubtree()->SubfolderIds();  // kept: the loop reads into it
        for (Pst::Nid f : *subfolders) {
            auto folder = store->OpenFolder(f);
            // Folders that fail to open are skipped; if several are named "Calendar", the last one
            // wins.
            if (folder.ok() && folder->DisplayName() == "Calendar") nids = *folder->MessageIds();
        }
    }
    size_t bytes = 0, converted = 0;
    // Each run reopens the store, so opening counts in the time. bytes and converted are reset, so
    // the printed counts come from the last run.
    const double ours = BestSeconds(3, [&] {
        std::shared_ptr<M::MsgStore> store;
        M::OpenPstStore(pst, store);
        std::vector<M::PropValue> keys;
        // The store's record key, combined with each node id, forms the entry id to open.
        store->GetProps({M::PR_RECORD_KEY}, 0, keys);
        bytes = converted = 0;
        for (Pst::Nid nid : nids) {
            uint32_t type = 0;
            std::shared_ptr<M::Unknown> object;
            // Entries that fail to open are skipped but still count in the rate, which divides by
            // nids.size().
            if (M::Failed(store->OpenEntry(M::MakePstEntryId(keys[0].s, nid), 0, type, object))) continue;
            MAPI::MapiMessage message;
            message.Initialize(std::dynamic_pointer_cast<M::Message>(object));
            Mail::ConversionContext context("me@example.org", true, {}, nullptr);
            Mail::CalendarItem item;
            Mail::ConversionReport report;
            // A nonzero result means the appointment was not converted; it adds nothing to bytes
            // or converted.
            if (Mail::OOMApptToTalvexAppt(message, item, context, report) != 0) continue;
            Mail::BuiltRequest built = Mail::BuildCalendarRequest(item, Mail::kKindAppointment);
            // Serializing the request is part of the timed work; its size is summed into the
            // printed byte count.
            if (built.request) bytes += built.request->Serialize().size(), ++converted;
        }
    });
    // -t a limits readpst to appointments. Its output is discarded so its printing does not reach
    // the console.
    const std::string command = "readpst -q -t a -o " + (dir / "readpst").string() + " " + pst + " > /dev/null 2>&1";
    const double readpst = BestSeconds(3, [&] {
        // The output directory is emptied before every run, so no run finds files from the one
        // before.
        fs::remove_all(dir / "readpst");
        fs::create_directories(dir / "readpst");
        // A failing readpst only prints a warning; its time still counts.
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "readpst failed\n");
    });
    std::printf("calendar conversion: %zu appointments (%zu converted, %zu request bytes)\n", nids.size(), converted,
                bytes);
    std::printf("  ours:    %8.0f appointments/s (%.3f s)\n", nids.size() / ours, ours);
    std::printf("  readpst: %8.0f appointments/s (%.3f s)\n", nids.size() / readpst, readpst);
    // Values above 1 mean ours is faster: for example, readpst 1.0 s against ours 0.5 s prints
    // 2.00.
    std::printf("  ratio ours/readpst: %.2f\n", readpst / ours);
    fs::remove_all(dir);
    return 0;
}
