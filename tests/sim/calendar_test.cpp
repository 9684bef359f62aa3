// SetAppointmentRequest and SetTaskRequest.
#include "tests/sim/sim_fixture.h"

#include "tools/talvex-sim/blob.h"

namespace SimTest {
namespace {

// A recurring appointment the way the client writes one: zone, rule, alarm,
// attendee, description and an attachment reference.
std::string Appointment(const std::string& uid, const std::string& attach, const std::string& subject = "Weekly") {
    // Builds three components that share uid. The first is the series; the second is an exception
    // whose exceptId moves the 2024-01-10 09:00 UTC occurrence to 11:00; the third cancels the
    // 2024-01-17 occurrence. The tz id matches the tz attribute of the series start and end, and
    // attach is inserted after the body part, empty when none is wanted.
    return "<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\"><default ptst=\"AC\"><m>"
           "<tz id=\"(GMT+01.00) Amsterdam /Berlin\" stdoff=\"60\" dayoff=\"120\">"
           "<standard week=\"-1\" wkday=\"1\" mon=\"10\" hour=\"3\" min=\"0\" sec=\"0\"/>"
           "<daylight week=\"-1\" wkday=\"1\" mon=\"3\" hour=\"2\" min=\"0\" sec=\"0\"/></tz>"
           "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"" +
           subject + "\" loc=\"Room 1\" uid=\"" + uid +
           "\" status=\"CONF\">"
           "<s d=\"20240102T090000\" tz=\"(GMT+01.00) Amsterdam /Berlin\"/><e d=\"20240102T100000\" tz=\"(GMT+01.00) "
           "Amsterdam /Berlin\"/>"
           "<or d=\"Ann\" a=\"ann@example.com\"/><at d=\"Bob\" a=\"bob@example.com\" role=\"REQ\" ptst=\"NE\"/>"
           "<at a=\"room@example.com\" role=\"NON\" cutype=\"RES\" ptst=\"AC\"/><at a=\"chair@example.com\" "
           "role=\"CH\" ptst=\"DG\"/>"
           "<recur><add><rule freq=\"WEE\"><interval ival=\"2\"/><byday><wkday day=\"MO\"/><wkday day=\"WE\"/></byday>"
           "<count num=\"10\"/></rule></add></recur>"
           "<alarm action=\"DISPLAY\"><trigger><rel related=\"START\" neg=\"1\" m=\"15\"/></trigger></alarm></inv>"
           "<su>" +
           subject + "</su><mp ct=\"text/plain\"><content>Agenda</content></mp>" + attach +
           "</m></default>"
           "<except ptst=\"AC\"><m><inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Moved\" uid=\"" +
           uid +
           "\">"
           "<s d=\"20240110T110000Z\"/><e d=\"20240110T120000Z\"/><exceptId d=\"20240110T090000Z\"/></inv></m></except>"
           "<cancel><m><inv fb=\"B\" transp=\"O\" allDay=\"0\" name=\"\" uid=\"" +
           uid +
           "\"><s d=\"20240117T090000Z\"/>"
           "<exceptId d=\"20240117T090000Z\"/></inv></m></cancel>"
           "</SetAppointmentRequest>";
}

// A task in folder 15 with date-only start and end, a completion time and an extra property, and
// with no exception or cancel parts.
const char* kTask =
    "<SetTaskRequest xmlns=\"urn:talvexMail\" l=\"15\"><default ptst=\"NE\"><m><inv method=\"REQUEST\" fb=\"F\" "
    "transp=\"T\" "
    "allDay=\"1\" name=\"Report\" loc=\"\" percentComplete=\"50\" priority=\"1\" completed=\"20240301T120000Z\" "
    "uid=\"task-1\" "
    "status=\"WAITING\"><s d=\"20240201\"/><e d=\"20240301\"/>"
    "<xprop name=\"X-TALVEX-TASK-TOTAL-WORK\" value=\"120\"/></inv><su>Report</su></m></default></SetTaskRequest>";

// Starts the simulator and logs the user on before each test.
class CalendarTest : public SimFixture {
protected:
    void SetUp() override {
        Start();
        token = Login("user@example.com", "secret");
    }
    std::string token;
};

// The attachment is stored with the hash of the uploaded bytes, and the id in the answer is the
// stored id written as a decimal string.
TEST_F(CalendarTest, AppointmentIsKeptAsSentWithItsAttachment) {
    const std::string aid = Upload(token, "attachment bytes");
    Reply r = Call(Appointment("uid-1", "<attach aid=\"" + aid + "\"/>"), token);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.Attr("//mail:SetAppointmentResponse/mail:default", "id");
    ASSERT_FALSE(id.empty());
    const nlohmann::json calendar = Mailbox("user@example.com")["calendar"];
    ASSERT_EQ(calendar.size(), 1u);
    EXPECT_EQ(std::to_string(calendar[0]["id"].get<int64_t>()), id);
    EXPECT_EQ(calendar[0]["kind"], "appointment");
    EXPECT_EQ(calendar[0]["uid"], "uid-1");
    EXPECT_EQ(calendar[0]["folder"], 10);
    // The stored XML is checked for the rule's second weekday and the exception's exceptId, so
    // these survive storage.
    const std::string xml = calendar[0]["xml"];
    EXPECT_NE(xml.find("<wkday day=\"WE\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<exceptId d=\"20240110T090000Z\"/>"), std::string::npos);
    EXPECT_EQ(calendar[0]["attachments"][0]["sha256"], Talvex::Sim::Sha256::Of("attachment bytes"));
}

TEST_F(CalendarTest, TaskAnswersDefaultId) {
    Reply r = Call(kTask, token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.Attr("//mail:SetTaskResponse/mail:default", "id").empty());
    const nlohmann::json calendar = Mailbox("user@example.com")["calendar"];
    ASSERT_EQ(calendar.size(), 1u);
    EXPECT_EQ(calendar[0]["kind"], "task");
    EXPECT_EQ(calendar[0]["folder"], 15);
}

// A second request with the same uid keeps the first id and overwrites the stored XML, leaving one
// calendar item.
TEST_F(CalendarTest, SameUidReplacesTheItem) {
    const std::string first = Call(Appointment("uid-2", "", "First"), token).Attr("//mail:default", "id");
    const std::string second = Call(Appointment("uid-2", "", "Second"), token).Attr("//mail:default", "id");
    EXPECT_EQ(first, second);
    const nlohmann::json calendar = Mailbox("user@example.com")["calendar"];
    ASSERT_EQ(calendar.size(), 1u);
    EXPECT_NE(calendar[0]["xml"].get<std::string>().find("Second"), std::string::npos);
}

// The instants the server reads: a wall time with the component's zone
// (found without regard to case), UTC with "Z", none for a day or for a wall
// time whose zone the component does not define.
TEST_F(CalendarTest, InstantsOfTheDates) {
    // The three edits make the series end fall in July with the zone name in another case, turn
    // the count into a date-only until, and give the exception end a zone no component defines.
    std::string doc = Appointment("uid-times", "");
    auto replace = [&](const std::string& from, const std::string& to) {
        ASSERT_NE(doc.find(from), std::string::npos) << from;
        doc.replace(doc.find(from), from.size(), to);
    };
    replace("<e d=\"20240102T100000\" tz=\"(GMT+01.00) Amsterdam /Berlin\"/>",
            "<e d=\"20240702T100000\" tz=\"(gmt+01.00) AMSTERDAM /berlin\"/>");
    replace("<count num=\"10\"/>", "<until d=\"20241231\"/>");
    replace("<e d=\"20240110T120000Z\"/>", "<e d=\"20240110T120000\" tz=\"Nowhere\"/>");
    Reply r = Call(doc, token);
    ASSERT_EQ(r.status, 200) << r.body;
    const nlohmann::json components = Mailbox("user@example.com")["calendar"][0]["components"];
    // Components are stored in document order, so index 0 is the series, 1 the exception and 2 the
    // cancellation.
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0]["in"], "default");
    EXPECT_EQ(components[0]["s"]["utc"], 1704182400000);  // 09:00 CET is 08:00 UTC
    EXPECT_EQ(components[0]["s"]["tz"], "(GMT+01.00) Amsterdam /Berlin");
    EXPECT_EQ(components[0]["e"]["utc"], 1719907200000);  // 10:00 CEST is 08:00 UTC
    EXPECT_EQ(components[0]["until"][0]["d"], "20241231");
    EXPECT_FALSE(components[0]["until"][0].contains("utc"));
    EXPECT_EQ(components[1]["in"], "except");
    EXPECT_EQ(components[1]["s"]["utc"], 1704884400000);  // 2024-01-10 11:00 UTC
    EXPECT_FALSE(components[1]["e"].contains("utc"));
    // The exceptId at 09:00 UTC is two hours, 7,200,000 ms, before the moved start at 11:00.
    EXPECT_EQ(components[1]["exceptId"]["utc"], 1704877200000);
    EXPECT_EQ(components[2]["in"], "cancel");
}

// Wall times the zone's clocks skip count from before the change; ones they
// show twice are the earlier instant. Southern zones keep daylight time over
// New Year; a week of -1 is the last.
TEST_F(CalendarTest, WallTimesAroundChanges) {
    struct Case {
        const char* what;
        const char* tz;
        const char* date;
        int64_t utcSeconds;
    } cases[] = {
        {"skipped 02:30 is 03:30 CEST",
         "<tz id=\"B\" stdoff=\"60\" dayoff=\"120\"><standard week=\"-1\" wkday=\"1\" "
         "mon=\"10\" hour=\"3\"/><daylight week=\"-1\" wkday=\"1\" mon=\"3\" hour=\"2\"/></tz>",
         "20240331T023000", 1711848600},
        {"repeated 02:30 is the CEST one",
         "<tz id=\"B\" stdoff=\"60\" dayoff=\"120\"><standard week=\"-1\" "
         "wkday=\"1\" mon=\"10\" hour=\"3\"/><daylight week=\"-1\" wkday=\"1\" mon=\"3\" hour=\"2\"/></tz>",
         "20241027T023000", 1729989000},
        {"southern summer in January",
         "<tz id=\"B\" stdoff=\"600\" dayoff=\"660\"><standard week=\"1\" wkday=\"1\" "
         "mon=\"4\" hour=\"3\"/><daylight week=\"1\" wkday=\"1\" mon=\"10\" hour=\"2\"/></tz>",
         "20240115T120000", 1705280400},
        {"no daylight rules", "<tz id=\"B\" stdoff=\"345\"/>", "20240701T120000", 1719814500},
    };
    // Each case gets its own uid so none replaces another, and the stored order follows cases. In
    // the southern zone, January falls between October's start of daylight time and April's end,
    // so 12:00 at 660 minutes is 01:00 UTC. With no rules, 12:00 on 2024-07-01 minus 345 minutes
    // is 06:15 UTC, 1719814500.
    int n = 0;
    for (const Case& c : cases) {
        const std::string uid = "walls-" + std::to_string(n++);
        const std::string doc = "<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\"><default ptst=\"AC\"><m>" +
                                std::string(c.tz) + "<inv method=\"REQUEST\" name=\"x\" uid=\"" + uid + "\"><s d=\"" +
                                c.date + "\" tz=\"B\"/></inv></m></default></SetAppointmentRequest>";
        Reply r = Call(doc, token);
        ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    }
    const nlohmann::json calendar = Mailbox("user@example.com")["calendar"];
    ASSERT_EQ(calendar.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(calendar[i]["components"][0]["s"]["utc"], cases[i].utcSeconds * 1000) << cases[i].what;
}

// Each case makes one text substitution in a good appointment and expects the request to fail. The
// upload case fails with its own code and all others as invalid requests.
TEST_F(CalendarTest, MalformedStructuresAreInvalidRequests) {
    const std::string good = Appointment("uid-3", "");
    struct Case {
        const char* what;
        std::string from;
        std::string to;
    } cases[] = {
        {"no default", "<default ptst=\"AC\">", "<other>"},
        {"no inv", "<inv method=\"REQUEST\" fb=\"B\" transp=\"O\" allDay=\"0\" name=\"Weekly\"",
         "<x method=\"REQUEST\""},
        {"no start", "<s d=\"20240102T090000\"", "<x d=\"20240102T090000\""},
        {"bad date", "20240102T100000\"", "2024-01-02 10:00\""},
        {"bad month", "<s d=\"20240102T090000\"", "<s d=\"20241302T090000\""},
        {"bad freq", "freq=\"WEE\"", "freq=\"FORTNIGHTLY\""},
        {"bad weekday", "day=\"MO\"", "day=\"MON\""},
        {"negative interval", "ival=\"2\"", "ival=\"-2\""},
        {"daylight rule missing", "<daylight week", "<summer week"},
        {"bad week", "<standard week=\"-1\"", "<standard week=\"9\""},
        {"exception without exceptId", "<exceptId d=\"20240110T090000Z\"/>", ""},
        {"attendee without address", "a=\"bob@example.com\"", "x=\"bob@example.com\""},
        {"bad participation", "ptst=\"NE\"", "ptst=\"MAYBE\""},
        {"bad busy", "fb=\"B\"", "fb=\"Z\""},
        {"bad alarm", "neg=\"1\"", "neg=\"yes\""},
        {"unknown attachment", "<su>", "<attach aid=\"missing-upload\"/><su>"},
    };
    for (const Case& c : cases) {
        std::string doc = good;
        // find takes the first occurrence, so the NE participation text hits Bob's attendee and
        // the end-time text hits the series end. The assertion stops a case whose text is missing.
        const size_t at = doc.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        doc.replace(at, c.from.size(), c.to);
        // Renaming an opening tag also renames its closing tag, so the XML stays well formed and
        // the fault concerns structure, not parsing.
        if (std::string(c.what) == "no default") doc.replace(doc.find("</default>"), 10, "</other>");
        if (std::string(c.what) == "no inv") doc.replace(doc.find("</inv>"), 6, "</x>");
        Reply r = Call(doc, token);
        EXPECT_EQ(r.status, 500) << c.what;
        const std::string expected =
            std::string(c.what) == "unknown attachment" ? "mail.NO_SUCH_UPLOAD" : "service.INVALID_REQUEST";
        EXPECT_EQ(r.FaultCode(), expected) << c.what << ": " << r.FaultText();
    }
    // None of the failed requests stored anything, and the untouched document still succeeds, so
    // each failure came from its edit.
    EXPECT_TRUE(Mailbox("user@example.com")["calendar"].empty());
    EXPECT_EQ(Call(good, token).status, 200);
}

}  // namespace
}  // namespace SimTest
