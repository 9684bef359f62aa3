// MapiMessage over in-memory items: class tests, flags, code page
// fallbacks, date texts, recipients, categories, bodies read as streams.
#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "store/bodies.h"
#include "store/mapi_message.h"
#include "store/named_props.h"
#include "tests/store/store_support.h"

namespace Talvex::MAPI {
namespace {

using namespace Platform::Mapi;
using namespace Testing;

// Each test gets a fresh in-memory store with the standard folders; items go into its inbox and
// are read back as MapiMessage objects through a store opened once per test.
class MessagePropsTest : public testing::Test {
protected:
    void SetUp() override {
        // Import settings are reset first, so settings left by another test do not apply here.
        ClearImportParams();
        backend = std::make_shared<MemoryStore>();
        // AddStandardFolders returns the folder that later items are added to, kept as inbox.
        inbox = backend->AddStandardFolders();
    }

    // Opens a stored item as the scan does.
    std::unique_ptr<MapiMessage> Load(MessageData data) {
        // The store is opened on the first call and reused after that. A test that loads several
        // items, as the keyword test does, reads each one through the same opened store, and items
        // added after opening are still found by their Nid.
        Nid nid = backend->AddMessage(inbox, std::move(data));
        if (!opened) opened = OpenThroughProfile(backend);
        auto m = std::make_unique<MapiMessage>();
        m->Initialize(OpenItem(*opened, *backend, nid));
        return m;
    }

    TempConfig config;
    std::shared_ptr<MemoryStore> backend;
    Nid inbox = 0;
    std::unique_ptr<OpenedStore> opened;
};

// Each row gives a class and which of the five tests accept it. Mail accepts bare "IPM",
// "IPM.Notes" and "IPM.Post.Rss" but not "IPMX", and "IPM.TaskRequest" is no task. The lowercase
// meeting request is rejected, although lowercase "ipm.task" and "ipm.note.rules" are accepted.
TEST(ClassTests, Table) {
    struct Case {
        const char* cls;
        bool mail, contact, appointment, task, meeting;
    };
    const Case cases[] = {
        {"IPM.Note", true, false, false, false, false},
        {"ipm.note.rules", true, false, false, false, false},
        {"IPM", true, false, false, false, false},
        {"IPM.Notes", true, false, false, false, false},
        {"IPM.Post.Rss", true, false, false, false, false},
        {"IPM.Contact", false, true, false, false, false},
        {"IPM.DistList", false, true, false, false, false},
        {"IPM.Appointment.Occurrence", false, false, true, false, false},
        {"ipm.task", false, false, false, true, false},
        {"IPM.TaskRequest", false, false, false, false, false},
        {"IPM.Schedule.Meeting.Request", false, false, false, false, true},
        {"ipm.schedule.meeting.request", false, false, false, false, false},
        {"IPMX", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMailClass(c.cls), c.mail) << c.cls;
        EXPECT_EQ(IsContactClass(c.cls), c.contact) << c.cls;
        EXPECT_EQ(IsAppointmentClass(c.cls), c.appointment) << c.cls;
        EXPECT_EQ(IsTaskClass(c.cls), c.task) << c.cls;
        EXPECT_EQ(IsMeetingRequestClass(c.cls), c.meeting) << c.cls;
    }
}

// Times are FILETIME values in 100 ns steps since 1601. -1 stands for no time and gives "No Date",
// while 0 is still a real date, the first of January 1601.
TEST(DateText, FormatsUtcInEnglish) {
    EXPECT_EQ(DateText(-1), "No Date");
    EXPECT_EQ(DateText(128781435090000000LL), "Tue, 3 Feb 2009 14:05:09 -0000");
    EXPECT_EQ(DateText(116444736000000000LL), "Thu, 1 Jan 1970 00:00:00 -0000");
    EXPECT_EQ(DateText(0), "Mon, 1 Jan 1601 00:00:00 -0000");
}

// 0x39 is MSGFLAG_READ, UNSENT, HASATTACH and FROMME together (0x01+0x08+0x10+0x20), and flags 0
// leave the read bit clear, so that row is unread. Verbs 102 and 103 count as replied, 104 as
// forwarded and 105 as neither. Flag status 2 counts as flagged and 1 does not.
TEST_F(MessagePropsTest, FlagsAndVerbs) {
    struct Case {
        int64_t flags;
        std::optional<int64_t> verb, status;
        bool unread, unsent, attach, fromMe, replied, forwarded, flagged;
    };
    const Case cases[] = {
        {0x0, std::nullopt, std::nullopt, true, false, false, false, false, false, false},
        {0x1, 102, 2, false, false, false, false, true, false, true},
        {0x39, 103, 1, false, true, true, true, true, false, false},
        {0x1, 104, std::nullopt, false, false, false, false, false, true, false},
        {0x1, 105, std::nullopt, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        auto data = MakeItem("IPM.Note", "x");
        SetProp(data.props, Int(PR_MESSAGE_FLAGS, c.flags));
        if (c.verb) SetProp(data.props, Int(PR_LAST_VERB_EXECUTED, *c.verb));
        if (c.status) SetProp(data.props, Int(PR_FLAG_STATUS, *c.status));
        auto m = Load(data);
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(m->IsUnread(), c.unread);
        EXPECT_EQ(m->IsUnsent(), c.unsent);
        EXPECT_EQ(m->HasAttachments(), c.attach);
        EXPECT_EQ(m->IsFromMe(), c.fromMe);
        EXPECT_EQ(m->IsReplied(), c.replied);
        EXPECT_EQ(m->IsForwarded(), c.forwarded);
        EXPECT_EQ(m->IsFlagged(), c.flagged);
    }
}

// The Internet code page wins over the message code page. With neither set the result is 65001,
// the value the test name calls the system one.
TEST_F(MessagePropsTest, CodePageFallsBackFromInternetToMessageToSystem) {
    struct Case {
        std::optional<int64_t> internet, message;
        uint32_t want;
    };
    const Case cases[] = {{1251, 1252, 1251}, {std::nullopt, 1252, 1252}, {std::nullopt, std::nullopt, 65001}};
    for (const Case& c : cases) {
        auto data = MakeItem("IPM.Note", "x");
        if (c.internet) SetProp(data.props, Int(PR_INTERNET_CPID, *c.internet));
        if (c.message) SetProp(data.props, Int(PR_MESSAGE_CODEPAGE, *c.message));
        EXPECT_EQ(Load(data)->CodePage(), c.want);
    }
}

// An item made without times reports -1, "No Date" and no recipients. The dated item's two times
// differ by 10000000 units, one second, so delivery reads 14:05:10 against submission's 14:05:09.
TEST_F(MessagePropsTest, TimesTextsRecipientsAndIdentifiers) {
    auto undated = Load(MakeItem("IPM.Note", "undated"));
    EXPECT_EQ(undated->SubmitTime(), -1);
    EXPECT_EQ(undated->SubmitDateText(), "No Date");
    EXPECT_TRUE(undated->Recipients().empty());

    auto data = MakeItem("IPM.Note", "dated", 128781435090000000LL, 128781435100000000LL);
    SetProp(data.props, Binary(PR_SEARCH_KEY, "KEY"));
    PropMap to;
    SetProp(to, Text(PR_DISPLAY_NAME_W, "Ann"));
    SetProp(to, Int(PR_RECIPIENT_TYPE, 1));
    data.recipients.push_back(to);
    auto m = Load(data);
    EXPECT_EQ(m->SubmitDateText(), "Tue, 3 Feb 2009 14:05:09 -0000");
    EXPECT_EQ(m->DeliveryDateText(), "Tue, 3 Feb 2009 14:05:10 -0000");
    EXPECT_EQ(m->SearchKey(), "KEY");
    EXPECT_FALSE(m->EntryId().empty());
    ASSERT_EQ(m->Recipients().size(), 1u);
    EXPECT_EQ(m->Recipients()[0][kRecipDisplayName].s, "Ann");
    // The recipient was given only a name and a type, so its address column holds an error value
    // rather than an empty string.
    EXPECT_TRUE(m->Recipients()[0][kRecipEmailAddress].IsError());
    EXPECT_GT(m->Size(), 0u);
}

// The named property is registered in the backend first, and its id gives the tag the multi-valued
// strings are stored under. Order and the repeated "Red" come back unchanged.
TEST_F(MessagePropsTest, KeywordsInStoredOrderWithDuplicates) {
    NamedProperty keywords;
    keywords.guid = PS_PUBLIC_STRINGS;
    keywords.kind = MNID_STRING;
    keywords.name = "Keywords";
    uint32_t id = backend->AddNamedProperty(keywords);
    auto data = MakeItem("IPM.Note", "x");
    SetProp(data.props, PropValue::MultiString(PROP_TAG(PT_MV_UNICODE, id), {"Red", "blue", "Red"}));
    EXPECT_EQ(Load(data)->Keywords(), (std::vector<std::string>{"Red", "blue", "Red"}));
    EXPECT_TRUE(Load(MakeItem("IPM.Note", "none"))->Keywords().empty());
}

// The body is three times kLargeValueLimit plus a two-byte UTF-8 character near its end. The
// direct property read fails with MAPI_E_NOT_ENOUGH_MEMORY, yet GetPlainBody still returns every
// byte through a stream; the tail shows nothing is cut at the end.
TEST_F(MessagePropsTest, HugeBodiesAreReadThroughStreams) {
    auto data = MakeItem("IPM.Note", "big");
    std::string body(kLargeValueLimit * 3, 'x');
    body += "\xC3\xA9nd";
    SetProp(data.props, Text(PR_BODY_W, body));
    std::string html = "<p>" + std::string(kLargeValueLimit * 2, 'y') + "</p>";
    SetProp(data.props, Binary(PR_HTML, html));
    auto m = Load(data);
    EXPECT_EQ(m->Prop(kBody).Error(), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(m->HasPlainBody());
    EXPECT_EQ(GetPlainBody(*m), body);
    EXPECT_EQ(GetHtmlBody(*m, false), html);
}

// Each listed tag is stored as an error value. Whether the throw comes from loading or from
// reading a body, the expectation only needs an HRException inside the block. The item without
// bodies shows that an absent body is nullopt, not an error.
TEST_F(MessagePropsTest, ValuesTheStoreCannotReadFailTheItem) {
    for (uint32_t tag :
         {PR_BODY_W, PR_HTML, PR_SUBJECT_W, PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W, PR_CLIENT_SUBMIT_TIME}) {
        auto data = MakeItem("IPM.Note", "damaged");
        SetProp(data.props, PropValue::MakeError(tag, MAPI_E_CORRUPT_DATA));
        EXPECT_THROW(
            {
                auto m = Load(data);
                tag == PR_HTML ? GetHtmlBody(*m, true) : GetPlainBody(*m);
            },
            HRException)
            << std::hex << tag;
    }
    auto absent = Load(MakeItem("IPM.Note", "no bodies"));
    EXPECT_EQ(GetPlainBody(*absent), std::nullopt);
    EXPECT_EQ(GetHtmlBody(*absent, true), std::nullopt);
    EXPECT_EQ(absent->Subject(), "no bodies");
}

// The store is opened here directly, not through Load, to reach the root folder for
// NamedProps::Init. Resolved tags lie at 0x8000 and above and differ per name. A second thread
// gets no tag for the same name.
TEST_F(MessagePropsTest, NamedPropertiesResolveOnTheSubtree) {
    opened = OpenThroughProfile(backend);
    MapiFolder root;
    opened->store.GetRootFolder(root);
    EXPECT_TRUE(MAPI::NamedProps::Init(root.Object()));
    auto a = MAPI::NamedProps::Tag(MAPI::kTaskStatus), b = MAPI::NamedProps::Tag(MAPI::kKeywords);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_GE(PROP_ID(*a), 0x8000u);
    std::optional<uint32_t> other;
    std::thread([&] { other = MAPI::NamedProps::Tag(MAPI::kTaskStatus); }).join();
    EXPECT_FALSE(other) << "tags are kept per thread";
}

}  // namespace
}  // namespace Talvex::MAPI
