// Appointments and tasks through the message adder into the simulator: they
// arrive (no "not imported" warning any more), the private rule, the
// duplicate UID within a run and across runs, a time zone that cannot be
// used, a damaged series that still arrives with its problem reported, and
// the text/calendar part of a meeting request in the Inbox.
#include <gtest/gtest.h>

#include "import_fixture.h"

namespace Talvex::Testing {
namespace {

// Ticks are 100-nanosecond units, so one second holds ten million of them.
constexpr int64_t kTicksPerSecond = 10000000;
// This is the tick count between the FILETIME epoch and the Unix epoch, so adding it to Unix
// seconds times kTicksPerSecond gives a FILETIME value.
constexpr int64_t kFileTime1970 = 116444736000000000LL;

// The fixture builds calendar items directly in the fixture's store through named properties, runs
// the import, and then reads back what the simulator account lists under "calendar".
class CalendarAdding : public ImportTest {
protected:
    // Asks the store for the id of the numeric named property `lid` in `set`, then joins that id
    // with `type` into a property tag that SetProp can write.
    uint32_t Named(const PM::Guid& set, uint32_t lid, uint32_t type) {
        return PM::PROP_TAG(type, store_->AddNamedProperty({set, PM::MNID_ID, lid, {}}));
    }
    // Looks the message up by nid and hands back a reference, so helpers can edit its props after
    // AddMail has created it.
    PM::MessageData& Data(PM::Nid nid) { return *store_->Messages().at(nid); }

    // An appointment of an hour from `utc` (seconds since 1970).
    PM::Nid AddAppointment(const std::string& subject, int64_t utc, const std::string& goid = {},
                           const std::string& cls = "IPM.Appointment", PM::Nid folder = 0) {
        // A folder of zero means the Calendar folder; the meeting-request test passes inbox_
        // instead.
        const PM::Nid nid = AddMail(folder ? folder : Folder("Calendar"), {.subject = subject, .messageClass = cls});
        PM::MessageData& m = Data(nid);
        // Times are written as FILETIME, so utc 1772445600 is stored as 1772445600 * 10^7 +
        // kFileTime1970 ticks.
        SetProp(m.props,
                PM::Int(Named(PM::PSETID_Appointment, 0x820D, PM::PT_SYSTIME), utc * kTicksPerSecond + kFileTime1970));
        // The second time lies 3600 seconds after the first, which agrees with the 60 written into
        // the next property.
        SetProp(m.props, PM::Int(Named(PM::PSETID_Appointment, 0x820E, PM::PT_SYSTIME),
                                 (utc + 3600) * kTicksPerSecond + kFileTime1970));
        SetProp(m.props, PM::Int(Named(PM::PSETID_Appointment, 0x8213, PM::PT_LONG), 60));
        // The binary id is set only when one is given, so two appointments share a UID only when a
        // test passes them the same bytes.
        if (!goid.empty()) SetProp(m.props, PM::Binary(Named(PM::PSETID_Meeting, 0x0003, PM::PT_BINARY), goid));
        return nid;
    }
    // Writes a true boolean into a named property of the common set; the private test expects this
    // mark to become class="PRI" in the item's XML.
    void SetPrivate(PM::Nid nid) {
        SetProp(Data(nid).props, PM::PropValue::Bool(Named(PM::PSETID_Common, 0x8506, PM::PT_BOOLEAN), true));
    }
    // Account() is read once, so every entry copied here comes from the same snapshot of the
    // simulator's "calendar" array.
    std::vector<nlohmann::json> Calendar() const {
        std::vector<nlohmann::json> items;
        const nlohmann::json account = Account();
        for (const auto& item : account["calendar"]) items.push_back(item);
        return items;
    }
};

// The mail in the inbox arrives as a message rather than a calendar entry, so the calendar is
// expected to hold only the appointment and the task.
TEST_F(CalendarAdding, AppointmentsAndTasksArriveWithoutNotImportedWarnings) {
    StartSim();
    AddAppointment("a meeting", 1772445600);
    const PM::Nid task = AddMail(Folder("Tasks"), {.subject = "a task", .messageClass = "IPM.Task"});
    SetProp(Data(task).props, PM::Int(Named(PM::PSETID_Task, 0x8101, PM::PT_LONG), 1));
    AddMail(inbox_, {.subject = "a mail"});
    RunImport();
    // gtest evaluates the text after << only when the check fails, so front() is reached only when
    // the list has an entry.
    EXPECT_TRUE(progress_.warnings.empty()) << progress_.warnings.front();
    EXPECT_TRUE(progress_.errors.empty()) << progress_.errors.front();
    const auto calendar = Calendar();
    ASSERT_EQ(calendar.size(), 2u);
    std::set<std::string> kinds;
    // Each entry becomes "kind/folder id", so comparing sets checks both values without depending
    // on the order the simulator lists items in.
    for (const auto& item : calendar) kinds.insert(item["kind"].get<std::string>() + "/" + item["folder"].dump());
    EXPECT_EQ(kinds, (std::set<std::string>{"appointment/10", "task/15"}));
}

TEST_F(CalendarAdding, PrivateAppointmentsFollowTheSwitch) {
    StartSim();
    SetPrivate(AddAppointment("secret", 1772445600));
    AddAppointment("open", 1772449200);
    // The switch is changed between StartSim and RunImport, and the second run below sets it back,
    // so each run reads it afresh.
    GetImportParams().importPrivateAppts = false;
    RunImport();
    // Dropped without a word, and looked at again by the next run.
    EXPECT_TRUE(progress_.warnings.empty());
    ASSERT_EQ(Calendar().size(), 1u);
    // The single item that arrived is "open", and its XML carries no "PRI" anywhere.
    EXPECT_EQ(Calendar()[0]["xml"].get<std::string>().find("PRI"), std::string::npos);

    GetImportParams().importPrivateAppts = true;
    RunImport();
    ASSERT_EQ(Calendar().size(), 2u);
    int privateOnes = 0;
    for (const auto& item : Calendar())
        if (item["xml"].get<std::string>().find("class=\"PRI\"") != std::string::npos) ++privateOnes;
    EXPECT_EQ(privateOnes, 1);
}

TEST_F(CalendarAdding, ASecondItemWithTheSameUidIsSkippedWithAWarning) {
    StartSim();
    // Both appointments below receive these same bytes as their id, which gives them one shared
    // UID.
    const std::string goid = std::string("\x04\x00\x00\x00\x82\x00\xE0\x00\x74\xC5\xB7\x10\x1A\x82\xE0\x08", 16) +
                             std::string(20, '\0') + std::string("\x10\x00\x00\x00", 4) + std::string(16, 'u');
    AddAppointment("first", 1772445600, goid);
    AddAppointment("copy", 1772449200, goid);
    RunImport();
    ASSERT_EQ(Calendar().size(), 1u);
    ASSERT_EQ(progress_.warnings.size(), 1u);
    // rfind(prefix, 0) == 0 checks that the warning begins with the prefix.
    EXPECT_EQ(progress_.warnings[0].rfind("Appointment with Uid[", 0), 0u) << progress_.warnings[0];
    EXPECT_NE(progress_.warnings[0].find("has already been migrated, hence skipping it."), std::string::npos);

    // The next run skips what the first one sent, by the progress log.
    progress_.warnings.clear();
    RunImport();
    // The count stays at one, so the second run sent nothing new.
    EXPECT_EQ(Calendar().size(), 1u);
}

TEST_F(CalendarAdding, AZoneThatCannotBeUsedSkipsTheSeriesWithAWarning) {
    StartSim();
    const PM::Nid nid = AddAppointment("broken zone", 1772445600);
    PM::MessageData& m = Data(nid);
    // A daily series whose zone structure has daylight changes in month 13.
    std::string zone(48, '\0');
    zone[14 + 2] = 13;
    zone[32 + 2] = 3;
    zone[32 + 6] = 1;
    SetProp(m.props, PM::Binary(Named(PM::PSETID_Appointment, 0x8233, PM::PT_BINARY), zone));
    std::string blob = std::string("\x04\x30\x04\x30\x0A\x20\x00\x00\x00\x00", 10) + std::string(4, '\0') +
                       std::string("\xA0\x05\x00\x00", 4) + std::string(4, '\0') + std::string("\x23\x20\x00\x00", 4) +
                       std::string("\x0A\x00\x00\x00", 4) + std::string(12, '\0') +
                       std::string("\x60\xE4\x2D\x0D\xDF\x80\xE9\x5A", 8) +
                       std::string("\x06\x30\x00\x00\x09\x30\x00\x00", 8) +
                       std::string("\x58\x02\x00\x00\x94\x02\x00\x00", 8) + std::string(2, '\0') + std::string(8, '\0');
    SetProp(m.props, PM::Binary(Named(PM::PSETID_Appointment, 0x8216, PM::PT_BINARY), blob));
    SetProp(m.props, PM::PropValue::Bool(Named(PM::PSETID_Appointment, 0x8223, PM::PT_BOOLEAN), true));
    // Unlike the damaged series in the next test, an unusable zone keeps the item out of the
    // calendar completely and produces a single warning.
    RunImport();
    EXPECT_TRUE(Calendar().empty());
    ASSERT_EQ(progress_.warnings.size(), 1u);
    EXPECT_EQ(progress_.warnings[0].rfind("Event skipped, invalid timezone d(", 0), 0u) << progress_.warnings[0];
}

TEST_F(CalendarAdding, ADamagedSeriesArrivesAndItsProblemIsReported) {
    StartSim();
    const PM::Nid nid = AddAppointment("garbled", 1772445600);
    // A blob of only five bytes ends before it can be read in full; the item is still sent, and
    // its warning carries "recurrence blob: truncated".
    SetProp(Data(nid).props, PM::Binary(Named(PM::PSETID_Appointment, 0x8216, PM::PT_BINARY), "\x04\x30\x04\x30\x0B"));
    RunImport();
    EXPECT_EQ(Calendar().size(), 1u);
    ASSERT_EQ(progress_.warnings.size(), 1u);
    EXPECT_EQ(progress_.warnings[0].rfind("Calendar item imported incomplete d(", 0), 0u) << progress_.warnings[0];
    EXPECT_NE(progress_.warnings[0].find("recurrence blob: truncated"), std::string::npos) << progress_.warnings[0];
}

TEST_F(CalendarAdding, AMeetingRequestInTheInboxCarriesItsEvent) {
    StartSim();
    // The request class is placed in the inbox, so it is imported as mail rather than as a
    // calendar item.
    AddAppointment("Invitation: Review", 1772445600, {}, "IPM.Schedule.Meeting.Request", inbox_);
    RunImport();
    // The request adds nothing to the calendar; its event travels inside the message's MIME
    // instead.
    EXPECT_TRUE(Calendar().empty());
    const nlohmann::json message = MessageOf("Invitation: Review");
    ASSERT_FALSE(message.is_null());
    // value_or("") turns a missing MIME into an empty string, so the checks below fail rather than
    // throw.
    const std::string mime = sim_->MessageMime(kAccount, message["id"].get<int64_t>()).value_or("");
    EXPECT_NE(mime.find("text/calendar"), std::string::npos);
    EXPECT_NE(mime.find("METHOD:REQUEST"), std::string::npos);
    // DTSTART is the utc start given to AddAppointment, written in UTC form with the trailing Z.
    EXPECT_NE(mime.find("DTSTART:20260302T100000Z"), std::string::npos) << mime;
}

}  // namespace
}  // namespace Talvex::Testing
