// Calendar items of the description format: the recurrence blob compared
// with one Outlook wrote, exceptions and attendees read back by our reader
// and decoded by a reader written from the format reference, patterns and
// times read by readpst and pffexport; recurring tasks; lists of contacts.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mapi/entry_ids.h"
#include "platform/mapi/tags.h"
#include "platform/pst/pst.h"
#include "tests/pstgen/test_util.h"
#include "tools/pstgen/describe.h"
#include "tools/pstgen/time_zones.h"

namespace Talvex::PstGen {
namespace {

namespace fs = std::filesystem;
namespace M = Platform::Mapi;
using namespace Testing;

// Path of the generated store, built from TALVEX_FIXTURE_DIR. The fixture tests open it, and the
// readpst and pffexport test passes it to those tools on the command line.
const std::string kFixture = TALVEX_FIXTURE_DIR "/pstgen_calendar.pst";

// Turns pairs of hex digits into bytes and skips a single space between groups. On a space, --i
// followed by the loop's i += 2 moves on by one. For example, "0B20 01" gives 0x0B, 0x20, 0x01.
// Each group needs an even count of digits; otherwise a pair straddles the space and stoi reads
// only its first digit. A trailing odd digit is dropped because the loop needs i + 1 < size.
std::string Hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Encodes a wall-clock time as ticks: day number times 1440, plus h*60+mi minutes, times
// kTicksPerMinute. It applies no zone, so tests use it for UTC and local values alike.
int64_t Utc(int y, int mo, int d, int h, int mi) {
    return (DayNumber(y, mo, d) * 1440 + h * 60 + mi) * kTicksPerMinute;
}

// Fixture for the tests that read the generated calendar store. SetUp opens the store once per
// test. Because SetUp uses ASSERT, a store that fails to open stops that test before its body
// runs. The helpers below then find items by folder and subject and resolve named properties.
class Calendar : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = Pst::Store::Open(kFixture);
        ASSERT_TRUE(store.ok()) << store.error().ToString();
        store_.emplace(std::move(*store));
    }
    // Searches only the direct subfolders of the IPM subtree. It takes the first folder whose
    // display name matches, then the first message whose property 0x0037 equals subject. Folders
    // or message lists that fail to open count as empty.
    Pst::Message Item(const std::string& folder, const std::string& subject) {
        auto folders = store_->IpmSubtree()->SubfolderIds();
        std::vector<Pst::Nid> nids = folders.ok() ? *folders : std::vector<Pst::Nid>{};
        for (Pst::Nid nid : nids) {
            auto f = store_->OpenFolder(nid);
            if (!f.ok() || f->DisplayName() != folder) continue;
            auto ids = f->MessageIds();
            std::vector<Pst::Nid> messages = ids.ok() ? *ids : std::vector<Pst::Nid>{};
            for (Pst::Nid m : messages) {
                auto msg = store_->OpenMessage(m);
                if (msg.ok() && msg->Properties().String(0x0037) == subject) return *msg;
            }
        }
        // A missing item is a non-fatal failure. The caller still gets a Message, taken from node
        // 0x200004, so later expectations fail instead of the test aborting.
        ADD_FAILURE() << "no item " << subject;
        return *store_->OpenMessage(0x200004);
    }
    // Maps a named property (set GUID plus numeric lid) to the store's 16-bit id. An unknown name
    // is reported and yields 0, so the read that follows looks up id 0 and comes back empty.
    uint16_t Id(const M::Guid& set, uint32_t lid) {
        Pst::Guid g{};
        std::copy(set.bytes.begin(), set.bytes.end(), g.begin());
        auto id = store_->Names().IdOf(Pst::PropertyName{g, false, lid, ""});
        EXPECT_TRUE(id.has_value()) << std::hex << lid;
        return id.value_or(0);
    }
    std::optional<std::string> Bytes(const Pst::PropertyContext& pc, const M::Guid& set, uint32_t lid) {
        return pc.Binary(Id(set, lid));
    }
    std::optional<int64_t> Integer(const Pst::PropertyContext& pc, const M::Guid& set, uint32_t lid) {
        return pc.Integer(Id(set, lid));
    }
    // Engaged by SetUp before any test body runs.
    std::optional<Pst::Store> store_;
};

// The blob of a real Outlook series (every Tuesday 08:00-08:30 Pacific from
// 2016-08-02, 08-09 deleted, 08-23 and 08-30 moved, changed bodies), byte for byte.
TEST_F(Calendar, WeeklySeriesMatchesTheBlobOutlookWrote) {
    auto m = Item("Calendar", "Weekly status");
    const auto& pc = m.Properties();
    EXPECT_EQ(Bytes(pc, M::PSETID_Appointment, 0x8216),
              Hex("04300430 0B20 0100 0000 C0210000 01000000 00000000 04000000 23200000 0A000000 00000000"
                  "03000000 805C070D 40AB070D A0D2070D 02000000 40AB070D A0D2070D 2035070D DF80E95A"
                  "06300000 09300000 E0010000 FE010000 0200 5CAD070D 7AAD070D 20AD070D 0002"
                  "F8D4070D 16D5070D 80D4070D 0002 00000000 04000000 00000000 00000000"
                  "04000000 00000000 00000000 00000000"));
    // Pacific: bias 480, daylight bias -60, first Sunday of November / second Sunday of March at 02:00.
    EXPECT_EQ(Bytes(pc, M::PSETID_Appointment, 0x8233),
              Hex("E0010000 00000000 C4FFFFFF 0000 0000 0B00 0000 0100 0200 0000 0000 0000"
                  "0000 0000 0300 0000 0200 0200 0000 0000 0000"));
    // 08:00 Pacific daylight time is UTC-7, so the first start is stored as 15:00 UTC.
    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x820D), Utc(2016, 8, 2, 15, 0));
    // Midnight of 2016-08-02 at UTC-7, that is 07:00 UTC.
    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x8235), Utc(2016, 8, 2, 7, 0));   // clip start
    // 23:59 on 31 August 4500 at UTC-7, written as 06:59 UTC the next day: the far end for a
    // series with no end.
    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x8236), Utc(4500, 9, 1, 6, 59));  // clip end
    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x8231), 2);
    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x8223), 1);
    EXPECT_EQ(pc.String(Id(M::PSETID_Appointment, 0x8232)), "every Tuesday from 8:00 AM to 8:30 AM");
    std::string tzdef = *Bytes(pc, M::PSETID_Appointment, 0x8260);
    EXPECT_EQ(tzdef.substr(0, 8), Hex("0201 3000 0200 1500"));
    // 8 + 42 + 2 + 66 = 118 bytes, so nothing follows the last part.
    EXPECT_EQ(tzdef.size(), 8u + 42 + 2 + 66);

    auto atts = m.AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    // One attachment for each moved occurrence, 08-23 and 08-30; row 0 is the 08-23 one.
    ASSERT_EQ((*atts)->RowCount(), 2u);
    auto att = m.OpenAttachment(*(**atts).RowId(0));
    ASSERT_TRUE(att.ok());
    const auto& ap = att->Properties();
    EXPECT_EQ(ap.Integer(0x3705), 5);
    EXPECT_EQ(ap.Integer(0x7FFE), 1);                       // hidden
    EXPECT_EQ(ap.Integer(0x7FFD), 2);                       // afException
    EXPECT_EQ(ap.Integer(0x7FF9), Utc(2016, 8, 23, 8, 0));  // local wall time, as Outlook keeps it
    // The new slot, 09:00 to 09:30 local, matching the body "Moved to nine".
    EXPECT_EQ(ap.Integer(0x7FFB), Utc(2016, 8, 23, 9, 0));
    EXPECT_EQ(ap.Integer(0x7FFC), Utc(2016, 8, 23, 9, 30));
    auto x = att->OpenEmbeddedMessage();
    ASSERT_TRUE(x.ok()) << x.error().ToString();
    const auto& xp = x->Properties();
    EXPECT_EQ(xp.String(0x001A), "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
    EXPECT_EQ(xp.String(0x1000), "Moved to nine");
    EXPECT_EQ(xp.String(0x0037), "Weekly status");
    // The original 08:00 PDT slot on 08-23 as UTC, 15:00. The next two lines give the new 09:00
    // PDT start, 16:00 UTC.
    EXPECT_EQ(Integer(xp, M::PSETID_Appointment, 0x8228), Utc(2016, 8, 23, 15, 0));  // UTC here
    EXPECT_EQ(Integer(xp, M::PSETID_Appointment, 0x820D), Utc(2016, 8, 23, 16, 0));
    EXPECT_EQ(xp.Integer(0x0060), Utc(2016, 8, 23, 16, 0));
    EXPECT_EQ(Integer(xp, M::PSETID_Appointment, 0x8206), 1);
    // The occurrence's global object id carries its date; the clean one does not.
    std::string goid = *Bytes(xp, M::PSETID_Meeting, 0x0003);
    // 0x07E0 is 2016, then month 0x08 and day 0x17 = 23: the date of the moved occurrence.
    EXPECT_EQ(goid.substr(16, 4), Hex("07E0 0817"));
    // Past the date, the occurrence's id is byte-identical to the series' id.
    EXPECT_EQ(goid.substr(20), Bytes(pc, M::PSETID_Meeting, 0x0003)->substr(20));
    EXPECT_EQ(Bytes(xp, M::PSETID_Meeting, 0x0023), Bytes(pc, M::PSETID_Meeting, 0x0003));
}

// Reads an AppointmentRecurrencePattern as the format reference lays it out.
struct BlobReader {
    std::string b;
    size_t at = 0;
    uint32_t U32() { return U(4); }
    uint16_t U16() { return static_cast<uint16_t>(U(2)); }
    // Reads n bytes little-endian from position at and advances it. b.at throws std::out_of_range
    // past the end, so a short blob ends the test with an exception instead of yielding invented
    // values.
    uint32_t U(size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + i))) << (8 * i);
        at += n;
        return v;
    }
    // substr stops at the end of the blob, so a short tail gives fewer than n bytes; the following
    // comparison then fails.
    std::string Take(size_t n) {
        std::string s = b.substr(at, n);
        at += n;
        return s;
    }
    // A 32-bit count followed by that many 32-bit values.
    std::vector<uint32_t> List() {
        std::vector<uint32_t> v(U32());
        for (auto& x : v) x = U32();
        return v;
    }
};

// Minutes from day 0 to midnight of the date. Values for 2026 are about 223 million, well inside
// 32 bits.
uint32_t Day(int y, int m, int d) { return static_cast<uint32_t>(DayNumber(y, m, d) * 1440); }

TEST_F(Calendar, ExceptionOverridesAttendeesAndEndByCount) {
    auto m = Item("Calendar", "Planung Q3");
    const auto& pc = m.Properties();
    BlobReader r{*Bytes(pc, M::PSETID_Appointment, 0x8216)};
    // Skips the first four bytes; the same two 16-bit values, 0x200B and 1, open the weekly task
    // pattern below.
    r.at = 4;
    EXPECT_EQ(r.U16(), 0x200B);
    EXPECT_EQ(r.U16(), 1);
    r.at = 22;
    // With Sunday as bit 0, 0x12 sets bits 1 and 4.
    EXPECT_EQ(r.U32(), 0x12u);    // Monday | Thursday
    EXPECT_EQ(r.U32(), 0x2022u);  // end after a count
    EXPECT_EQ(r.U32(), 10u);
    r.U32();
    // The deleted list also holds the two modified dates; 03-05 appears only here, so it is a
    // plain deletion.
    EXPECT_EQ(r.List(), (std::vector<uint32_t>{Day(2026, 3, 5), Day(2026, 3, 9), Day(2026, 3, 30)}));
    EXPECT_EQ(r.List(), (std::vector<uint32_t>{Day(2026, 3, 9), Day(2026, 3, 30)}));
    EXPECT_EQ(r.U32(), Day(2026, 3, 2));
    // Mondays and Thursdays from March 2: 2, 5, 9, 12, 16, 19, 23, 26, 30 and April 2, which is
    // the tenth.
    EXPECT_EQ(r.U32(), Day(2026, 4, 2));  // the tenth occurrence
    EXPECT_EQ(r.U32(), 0x3006u);
    EXPECT_EQ(r.U32(), 0x3009u);
    // 600 and 660 minutes after midnight: 10:00 to 11:00.
    EXPECT_EQ(r.U32(), 600u);
    EXPECT_EQ(r.U32(), 660u);
    // Two exception records follow, in date order.
    ASSERT_EQ(r.U16(), 2);
    // #1: moved to 14:00-15:30, subject, reminder, location, busy status.
    EXPECT_EQ(r.U32(), Day(2026, 3, 9) + 840);
    EXPECT_EQ(r.U32(), Day(2026, 3, 9) + 930);
    EXPECT_EQ(r.U32(), Day(2026, 3, 9) + 600);
    EXPECT_EQ(r.U16(), 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020);
    // "Planung Q3 (verschoben)" has 23 characters; the first field is one more than that, the
    // second is the byte length read by Take.
    EXPECT_EQ(r.U16(), 24);
    EXPECT_EQ(r.Take(r.U16()), "Planung Q3 (verschoben)");
    EXPECT_EQ(r.U32(), 30u);
    EXPECT_EQ(r.U32(), 1u);
    r.U16();
    EXPECT_EQ(r.Take(r.U16()),
              "Raum 7 \x96 S\xFC"
              "d");          // Windows-1252
    EXPECT_EQ(r.U32(), 1u);  // tentative
    // #2: same time, out of office, reminder off.
    EXPECT_EQ(r.U32(), Day(2026, 3, 30) + 600);
    r.U32();
    r.U32();
    EXPECT_EQ(r.U16(), 0x0004 | 0x0008 | 0x0020);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 0u);  // reserved block 1
    EXPECT_EQ(r.U32(), 4u);  // change highlight
    r.U32();
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), Day(2026, 3, 9) + 840);
    r.U32();
    r.U32();
    // Lengths here count UTF-16 characters, so twice as many bytes are taken.
    EXPECT_EQ(r.Take(2 * r.U16()), Utf16le("Planung Q3 (verschoben)"));
    // The same location as the 8-bit copy above, now as real characters rather than Windows-1252
    // bytes.
    EXPECT_EQ(r.Take(2 * r.U16()), Utf16le("Raum 7 – Süd"));
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Take(12), Hex("04000000 00000000 00000000"));
    EXPECT_EQ(r.U32(), 0u);
    // The whole blob has been read, with no trailing bytes.
    EXPECT_EQ(r.at, r.b.size());

    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x8217), 1);  // a meeting
    EXPECT_EQ(Integer(pc, M::PSETID_Appointment, 0x8218), 1);  // organized
    EXPECT_EQ(Integer(pc, M::PSETID_Common, 0x8503), 1);
    EXPECT_EQ(Integer(pc, M::PSETID_Common, 0x8501), 15);
    EXPECT_EQ(Integer(pc, M::PSETID_Common, 0x8560), Utc(2026, 3, 2, 8, 45));
    EXPECT_EQ(pc.String(Id(M::PSETID_Appointment, 0x823B)), "Bea Berg");
    EXPECT_EQ(pc.String(0x0C1E), "EX");
    auto rcpt = m.RecipientTable();
    ASSERT_TRUE(rcpt.ok() && rcpt->has_value());
    const auto& t = **rcpt;
    ASSERT_EQ(t.RowCount(), 4u);
    // Row 0 alone has flags 3; the other three rows have flags 1 and differ in type and track
    // status.
    const int64_t expected[4][3] = {{1, 3, 0}, {1, 1, 3}, {2, 1, 2}, {3, 1, 4}};  // type, flags, track status
    for (size_t row = 0; row < 4; ++row) {
        // The low word of each tag is the MAPI value type: 0003 is a 32-bit integer, and 001F at
        // the check below is a Unicode string.
        EXPECT_EQ((*t.Cell(row, 0x0C150003))->i, expected[row][0]) << row;
        EXPECT_EQ((*t.Cell(row, 0x5FFD0003))->i, expected[row][1]) << row;
        EXPECT_EQ((*t.Cell(row, 0x5FFF0003))->i, expected[row][2]) << row;
    }
    EXPECT_EQ((*t.Cell(0, 0x3002001F))->str, "EX");

    auto atts = m.AttachmentTable();
    ASSERT_TRUE(atts.ok() && atts->has_value());
    auto x = m.OpenAttachment(*(**atts).RowId(0))->OpenEmbeddedMessage();
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x->Properties().String(0x0037), "Planung Q3 (verschoben)");
    EXPECT_EQ(x->Properties().String(Id(M::PSETID_Appointment, 0x8208)), "Raum 7 – Süd");
    EXPECT_EQ(Integer(x->Properties(), M::PSETID_Appointment, 0x8205), 1);
    // The original 10:00 slot is 09:00 UTC, one hour ahead of UTC in March, as the DTSTART of
    // 09:00Z in the readpst test also shows.
    EXPECT_EQ(Integer(x->Properties(), M::PSETID_Appointment, 0x8228), Utc(2026, 3, 9, 9, 0));
    EXPECT_EQ(Integer(x->Properties(), M::PSETID_Appointment, 0x8206), 0);
}

TEST_F(Calendar, MeetingRequestAllDayEventAndRecurringTasks) {
    auto request = Item("Inbox", "Einladung: Review");
    const auto& rp = request.Properties();
    EXPECT_EQ(rp.String(0x001A), "IPM.Schedule.Meeting.Request");
    EXPECT_EQ(Integer(rp, M::PSETID_Meeting, 0x0026), 1);
    EXPECT_EQ(Integer(rp, M::PSETID_Appointment, 0x8217), 3);
    EXPECT_EQ(Integer(rp, M::PSETID_Appointment, 0x8218), 5);
    std::string uid = "review-2026-05-04@example.org";
    // 0x2A = 42 = the 12-byte "vCal-Uid" header plus 29 characters of uid plus the closing NUL.
    EXPECT_EQ(Bytes(rp, M::PSETID_Meeting, 0x0003),
              Hex("040000008200E00074C5B7101A82E008 00000000 0000000000000000 0000000000000000 2A000000") +
                  std::string("vCal-Uid\x01\0\0\0", 12) + uid + std::string(1, '\0'));

    auto holiday = Item("Calendar", "Urlaub");
    EXPECT_EQ(Integer(holiday.Properties(), M::PSETID_Appointment, 0x8215), 1);
    EXPECT_EQ(Integer(holiday.Properties(), M::PSETID_Appointment, 0x8205), 3);
    // Midnight of July 1 at UTC+2 is 22:00 UTC the day before.
    EXPECT_EQ(Integer(holiday.Properties(), M::PSETID_Appointment, 0x820D), Utc(2026, 6, 30, 22, 0));
    // 2880 minutes, two whole days.
    EXPECT_EQ(Integer(holiday.Properties(), M::PSETID_Appointment, 0x8213), 2880);

    struct TaskCase {
        const char* subject;
        uint16_t frequency, patternType;
        uint32_t period, sliding, specific, endType, count;
    };
    // The weekly task uses day mask 0x20 (bit 5 in the same order as 0x12 above). The daily task's
    // period is 3 * 1440 minutes, every three days.
    const TaskCase tasks[] = {{"Wochenbericht", 0x200B, 1, 1, 0, 0x20, 0x2022, 20},
                              {"Pflanzen gießen", 0x200A, 0, 3 * 1440, 1, 0, 0x2023, 10}};
    for (const auto& c : tasks) {
        auto task = Item("Tasks", c.subject);
        EXPECT_EQ(Integer(task.Properties(), M::PSETID_Task, 0x8126), 1) << c.subject;
        BlobReader r{*Bytes(task.Properties(), M::PSETID_Task, 0x8116)};
        EXPECT_EQ(r.U32(), 0x30043004u);
        EXPECT_EQ(r.U16(), c.frequency) << c.subject;
        EXPECT_EQ(r.U16(), c.patternType);
        r.U16();
        r.U32();
        EXPECT_EQ(r.U32(), c.period);
        EXPECT_EQ(r.U32(), c.sliding);
        // Only pattern type 1 carries the day mask; for the daily case the reads that follow start
        // four bytes earlier.
        if (c.patternType == 1) {
            EXPECT_EQ(r.U32(), c.specific);
        }
        EXPECT_EQ(r.U32(), c.endType);
        EXPECT_EQ(r.U32(), c.count);
        r.U32();
        EXPECT_TRUE(r.List().empty());
        EXPECT_TRUE(r.List().empty());
        r.U32();
        r.U32();
        EXPECT_EQ(r.at, r.b.size()) << "a task's recurrence is the bare pattern";
    }
}

TEST_F(Calendar, DistributionListOfContactsOfTheStore) {
    auto list = Item("Contacts", "Freunde");
    auto members = list.Properties().Get(Id(M::PSETID_Address, 0x8055));
    auto oneOffs = list.Properties().Get(Id(M::PSETID_Address, 0x8054));
    ASSERT_TRUE(members.ok() && oneOffs.ok());
    ASSERT_EQ(members->mvBytes.size(), 3u);
    // Each member entry is these 20 bytes, one byte choosing the address, then a store entry id.
    const std::string wrapper = Hex("00000000 C091ADD3519DCF11A4A900AA0047FAA4");
    const std::pair<const char*, uint8_t> contacts[] = {{"Anna Alt", 0xC3}, {"Bodo Bach", 0xD3}};  // Email1, Email2
    for (size_t i = 0; i < 2; ++i) {
        const std::string& w = members->mvBytes[i];
        EXPECT_EQ(w.substr(0, 20), wrapper);
        EXPECT_EQ(static_cast<uint8_t>(w[20]), contacts[i].second);
        std::string key;
        uint32_t nid = 0;
        ASSERT_TRUE(M::ParsePstEntryId(w.substr(21), key, nid));
        // Each member points into this store: its key equals the store's property 0x0FF9.
        EXPECT_EQ(key, store_->Properties().Binary(0x0FF9));
        EXPECT_EQ(store_->OpenMessage(nid)->Properties().String(0x3001), contacts[i].first);
    }
    // Index 1 of the one-off list belongs to Bodo Bach and holds the address behind his 0xD3
    // entry.
    EXPECT_EQ(M::ParseOneOffEntryId(oneOffs->mvBytes[1])->emailAddress, "bodo@home.example");
    // The third member is a one-off address and not a contact of the store.
    EXPECT_EQ(M::ParseOneOffEntryId(members->mvBytes[2])->emailAddress, "extern@example.net");
}

TEST(CalendarReaders, ReadpstAndPffexportSeeTheSameSeries) {
    TempDir dir;
    fs::create_directory(dir.path / "rp");
    ASSERT_EQ(Shell("readpst -o " + (dir.path / "rp").string() + " -D -j0 -q " + kFixture), 0);
    std::string ics = ReadFile(dir.path / "rp" / "Calendar.calendar");
    for (const char* line :
         {"SUMMARY:Weekly status\r?\n", "RRULE:FREQ=WEEKLY;BYDAY=TU", "DTSTART;VALUE=DATE-TIME:20260302T090000Z",
          "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO;TH", "DTSTART;VALUE=DATE-TIME:20260630T220000Z",
          "RRULE:FREQ=DAILY;COUNT=15;INTERVAL=2", "RRULE:FREQ=MONTHLY;COUNT=6;BYMONTHDAY=31",
          "DTSTART;VALUE=DATE-TIME:20260310T130000Z", "RRULE:FREQ=MONTHLY;COUNT=5;INTERVAL=2;BYSETPOS=2;BYDAY=TU",
          "DTSTART;VALUE=DATE-TIME:20260314T150000Z", "RRULE:FREQ=YEARLY;BYMONTHDAY=15;BYMONTH=3",
          "DTSTART;VALUE=DATE-TIME:20261025T070000Z", "LOCATION:Raum 4"}) {
        std::string want = line;
        // The "\r?" marker is cut off, and the rest is found as a plain substring, so either line
        // ending matches.
        if (want.find("\r?") != std::string::npos) want = want.substr(0, want.find("\r?"));
        EXPECT_NE(ics.find(want), std::string::npos) << want;
    }

    // pffexport writes its tree under the target path with ".export" appended.
    ASSERT_EQ(Shell("pffexport -f all -m all -t " + (dir.path / "x").string() + " " + kFixture), 0);
    fs::path cal = dir.path / "x.export" / "Top of Personal Folders" / "Calendar";
    std::string weekly = ReadFile(cal / "Appointment00001" / "Appointment.txt");
    EXPECT_NE(weekly.find("Start time:\t\t\t\tAug 02, 2016 15:00:00"), std::string::npos);
    EXPECT_NE(weekly.find("Recurrence pattern:\t\t\tevery Tuesday from 8:00 AM to 8:30 AM"), std::string::npos);
    EXPECT_NE(weekly.find("Last effective time:\t\t\tSep 01, 4500 06:59:00"), std::string::npos);
    EXPECT_TRUE(fs::exists(cal / "Appointment00001" / "Attachments" / "Attachment00002" / "Appointment00001" /
                           "Appointment.txt"));
    EXPECT_NE(ReadFile(cal / "Appointment00002" / "Recipients.txt").find("Carl Cord"), std::string::npos);
    EXPECT_TRUE(
        fs::exists(dir.path / "x.export" / "Top of Personal Folders" / "Inbox" / "Meeting00001" / "Meeting.txt"));
    // The Calendar export holds exactly eight entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(cal), fs::directory_iterator()), 8);
}

TEST(TimeZones, WallClockAcrossDaylightSavingSwitches) {
    struct Case {
        const char* zone;
        int64_t utc, local;         // minutes since 1601
        bool repeatedHour = false;  // the wall clock shows this time twice; ToUtc takes the later one
    };
    // Minutes since day 0, not ticks.
    auto at = [](int y, int mo, int d, int h, int mi) { return DayNumber(y, mo, d) * 1440 + h * 60 + mi; };
    const Case cases[] = {
        {"W. Europe Standard Time", at(2026, 3, 29, 0, 59), at(2026, 3, 29, 1, 59)},
        {"W. Europe Standard Time", at(2026, 3, 29, 1, 0), at(2026, 3, 29, 3, 0)},
        {"W. Europe Standard Time", at(2026, 10, 25, 0, 59), at(2026, 10, 25, 2, 59), true},
        {"W. Europe Standard Time", at(2026, 10, 25, 1, 0), at(2026, 10, 25, 2, 0)},
        {"Pacific Standard Time", at(2026, 3, 8, 9, 59), at(2026, 3, 8, 1, 59)},
        {"Pacific Standard Time", at(2026, 3, 8, 10, 0), at(2026, 3, 8, 3, 0)},
        {"AUS Eastern Standard Time", at(2026, 4, 4, 15, 59), at(2026, 4, 5, 2, 59), true},
        {"AUS Eastern Standard Time", at(2026, 4, 4, 16, 0), at(2026, 4, 5, 2, 0)},
        {"AUS Eastern Standard Time", at(2026, 1, 10, 0, 0), at(2026, 1, 10, 11, 0)},
        {"Tokyo Standard Time", at(2026, 7, 1, 0, 0), at(2026, 7, 1, 9, 0)},
    };
    for (const auto& c : cases) {
        auto zone = FindTimeZone(c.zone);
        ASSERT_TRUE(zone.has_value());
        EXPECT_EQ(zone->ToLocal(c.utc), c.local) << c.zone << " " << c.utc;
        // For a repeated hour, ToUtc gives the later instant, one hour after the case's utc.
        EXPECT_EQ(zone->ToUtc(c.local), c.repeatedHour ? c.utc + 60 : c.utc) << c.zone << " " << c.local;
    }
    // 2016-08-02 was a Tuesday, 2 when Sunday is 0.
    EXPECT_EQ(DayOfWeek(DayNumber(2016, 8, 2)), 2);
    // Round trip at day 0, a leap day and the far end used for clip ends.
    for (int64_t day : {int64_t{0}, DayNumber(2000, 2, 29), DayNumber(4500, 12, 31)}) {
        CivilDate d = DateOfDay(day);
        EXPECT_EQ(DayNumber(d.year, d.month, d.day), day);
    }
}

TEST(CalendarDescriptions, MalformedSeriesNameTheFirstBadValue) {
    struct Case {
        const char* appointment;
        const char* path;
    };
    const Case cases[] = {
        {R"({"start": "2026-03-02T10:00:00Z"})", ""},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T09:00:00Z"})", "/end"},
        {R"({"start": "2026-03-02T10:00:00", "end": "2026-03-02T11:00:00", "timeZone": "Mars"})", "/timeZone"},
        {R"({"start": "2026-03-02 10:00", "end": "2026-03-02T11:00:00"})", "/start"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "weekly", "days": ["tuesday"]}})",
         "/recurrence"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "hourly"}})",
         "/recurrence/type"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "daily", "count": 0}})",
         "/recurrence/count"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "daily", "count": 3, "until": "2026-04-01"}})",
         "/recurrence"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "weekly", "deleted": ["2026-03-03"]}})",
         "/recurrence/deleted/0"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "weekly", "deleted": ["2026-03-09"], "exceptions": [{"date": "2026-03-09"}]}})",
         "/recurrence/exceptions/0/date"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "weekly", "count": 2, "exceptions": [{"date": "2026-03-16"}]}})",
         "/recurrence/exceptions/0/date"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "recurrence": {"type": "monthly", "days": ["monday"]}})",
         "/recurrence/days"},
        {R"({"start": "2026-03-02T10:00:00Z", "end": "2026-03-02T11:00:00Z", "attendees": [{"name": "x", "email": "x@y", "response": "maybe"}]})",
         "/attendees/0/response"},
    };
    // Each case is wrapped as the only item of the only folder, so the expected path is that fixed
    // prefix plus the case's suffix. An empty suffix means the appointment itself is at fault.
    for (const auto& c : cases) {
        std::string json =
            std::string(R"({"folders": [{"name": "Calendar", "items": [{"appointment": )") + c.appointment + "}]}]}";
        try {
            // Describe must throw DescribeError. Returning normally is a failure, and any other
            // exception escapes to gtest.
            Describe(json, ".");
            ADD_FAILURE() << "accepted: " << c.appointment;
        } catch (const DescribeError& e) {
            EXPECT_EQ(e.path, std::string("/folders/0/items/0/appointment") + c.path)
                << c.appointment << " -> " << e.what();
        }
    }
    // A member that names a contact the document does not define has to be rejected at that
    // member's contact field.
    const char* badList =
        R"({"folders": [{"name": "Contacts", "items": [{"distlist": {"name": "L", "members": [{"contact": "Nobody"}]}}]}]})";
    try {
        Describe(badList, ".");
        ADD_FAILURE() << "accepted a member of no contact";
    } catch (const DescribeError& e) {
        EXPECT_EQ(e.path, "/folders/0/items/0/distlist/members/0/contact");
    }
}

}  // namespace
}  // namespace Talvex::PstGen
