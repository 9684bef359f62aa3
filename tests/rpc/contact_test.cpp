/*
 * Tests how Mailbox turns contact fields into the `cn` element of a CreateContactRequest, and
 * checks the helpers SplitMemberList, NextCalendarColor, FileTimeToUnixMs and DumpFileName.
 * BuiltContact starts a batch so CreateContact only adds to CurrentBatch, and the test reads the
 * serialized XML back. The server version flags in ImportParams decide whether a distribution list
 * is sent as `m` members or as a raw `dlist` attribute.
 */
#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "platform/xml/node.h"
#include "rpc/mailbox.h"

namespace Talvex::Rpc {
namespace {

// Builds the contact in batch mode (nothing is sent) and returns its `cn`
// element as the batch would send it.
std::string BuiltContact(const std::map<std::string, std::string>& fields, bool majorAbove7,
                         const std::vector<int64_t>& tags = {}) {
    ImportParams params;
    params.serverVersion = majorAbove7 ? "8.0.5" : "7.2.0";
    params.serverMajorAbove7 = majorAbove7;
    // The loopback endpoint is never contacted, because BeginBatch comes first.
    Mailbox mailbox(Endpoint{"127.0.0.1", 9}, params);
    mailbox.BeginBatch();
    mailbox.CreateContact(7, fields, tags, std::nullopt);
    const std::string xml = mailbox.CurrentBatch()->Serialize();
    // If no "<cn " is present, begin is npos and substr throws std::out_of_range, which fails the
    // calling test.
    const size_t begin = xml.find("<cn ");
    return xml.substr(begin, xml.find("</CreateContactRequest>") - begin);
}

TEST(Contact, FieldsInNameOrderWithPictureAndTags) {
    // The std::map gives the fields in key order. "aid" becomes the `image` attribute with an
    // `aid` reference, the empty "notes" is dropped, and the tags 64 and 65 are joined as
    // t="64,65".
    EXPECT_EQ(BuiltContact({{"lastName", "Doe"}, {"aid", "up:1"}, {"firstName", "Jo"}, {"notes", ""}}, true, {64, 65}),
              "<cn l=\"7\" t=\"64,65\"><a n=\"image\" aid=\"up:1\"/><a n=\"firstName\">Jo</a>"
              "<a n=\"lastName\">Doe</a></cn>");
    // A picture alone counts as a field, and with no tags there is no `t` attribute.
    EXPECT_EQ(BuiltContact({{"aid", "up:2"}, {"email", ""}}, true), "<cn l=\"7\"><a n=\"image\" aid=\"up:2\"/></cn>");
}

TEST(Contact, WithoutFieldsIsRefusedBeforeSending) {
    try {
        // Every value is empty, so CreateContact throws before any XML is taken. FAIL only runs if
        // nothing was thrown.
        BuiltContact({{"firstName", ""}, {"email", ""}}, true);
        FAIL();
    } catch (const TalvexException& e) {
        EXPECT_EQ(e.Message(), "Contact has no fields.");
        EXPECT_EQ(e.Code(), "contact_no_fields");
    }
}

TEST(Contact, ControlCharactersBecomeSpaces) {
    // The length 12 keeps the embedded NUL. Form feed, \x01 and \0 each become a space, tab and \n
    // stay, and \r is serialized as &#13;.
    EXPECT_EQ(BuiltContact({{"notes", std::string("a\fb\x01"
                                                  "c\0d\te\r\nf",
                                                  12)}},
                           true),
              "<cn l=\"7\"><a n=\"notes\">a b c d\te&#13;\nf</a></cn>");
}

TEST(Contact, DistributionListMembersDependOnServerVersion) {
    const std::map<std::string, std::string> list = {{"dlist", "a@x.com,,b@y.com,"}, {"fileAs", "Team"}};
    // Above version 7, the list is split into `m type="I"` elements after the attributes, and the
    // empty entries between and after the commas are dropped.
    EXPECT_EQ(
        BuiltContact(list, true),
        "<cn l=\"7\"><a n=\"fileAs\">Team</a><m type=\"I\" value=\"a@x.com\"/><m type=\"I\" value=\"b@y.com\"/></cn>");
    // At 7.2.0 the dlist text is kept verbatim as an attribute, empty entries included.
    EXPECT_EQ(BuiltContact(list, false),
              "<cn l=\"7\"><a n=\"dlist\">a@x.com,,b@y.com,</a><a n=\"fileAs\">Team</a></cn>");
}

TEST(Contact, QuotedNamesKeepTheirCommasInTheMemberList) {
    const std::map<std::string, std::string> list = {
        {"dlist", "\"Doe, Jo\" <jo@x.com>,Ann <a@x.com>,\"Say \\\"hi, there\\\"\" <s@x.com>"}};
    // Commas inside a quoted display name, including one after an escaped quote, do not split an
    // entry.
    EXPECT_EQ(BuiltContact(list, true),
              "<cn l=\"7\"><m type=\"I\" value=\"&quot;Doe, Jo&quot; &lt;jo@x.com&gt;\"/>"
              "<m type=\"I\" value=\"Ann &lt;a@x.com&gt;\"/>"
              "<m type=\"I\" value=\"&quot;Say \\&quot;hi, there\\&quot;&quot; &lt;s@x.com&gt;\"/></cn>");
    // Leading, doubled and trailing commas yield no empty entries.
    EXPECT_EQ(SplitMemberList(",,a@x.com,,"), std::vector<std::string>{"a@x.com"});
    // A quote that never closes makes the rest of the text one entry.
    EXPECT_EQ(SplitMemberList("\"unterminated, name <u@x.com>"),
              std::vector<std::string>{"\"unterminated, name <u@x.com>"});
}

TEST(Mailbox, CalendarColoursCycleThroughEight) {
    std::vector<int> colours;
    // The colour counter is process-wide, so the expected run 1..7, 0, 1 holds only if no earlier
    // call advanced it.
    for (int i = 0; i < 9; ++i) colours.push_back(std::stoi(NextCalendarColor()));
    // Nothing else in this program creates calendar folders.
    EXPECT_EQ(colours, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
}

TEST(Mailbox, MessageDateInMillisecondsSince1970) {
    // 116444736000000000 ticks of 100 ns is the FILETIME for the start of 1970, which gives 0 ms.
    EXPECT_EQ(FileTimeToUnixMs(116444736000000000ull), 0);
    // There are 10000 ticks per millisecond, so 10000 × 1234 extra ticks adds 1234 ms.
    EXPECT_EQ(FileTimeToUnixMs(116444736000000000ull + 10000ull * 1234), 1234);
    // Times before 1970 are not clamped. FILETIME 0 gives a negative count of milliseconds.
    EXPECT_EQ(FileTimeToUnixMs(0), -11644473600000);
}

TEST(Mailbox, DumpNamesFromUploadTokensCannotLeaveTheDirectory) {
    // The expected names show the mapping: ':' becomes '-', while '.', '/' and '\' each become
    // '_'. An empty token becomes "upload".
    struct Case {
        const char* token;
        const char* name;
    } cases[] = {
        {"3f2a-11:9b0c_77", "3f2a-11-9b0c_77"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a\\..\\b", "a____b"},
        {"", "upload"},
        {"..", "__"},
    };
    for (const Case& c : cases) EXPECT_EQ(DumpFileName(c.token), c.name) << c.token;
    // Long tokens are cut to 200 characters.
    EXPECT_EQ(DumpFileName(std::string(500, 'x')).size(), 200u);
}

}  // namespace
}  // namespace Talvex::Rpc
