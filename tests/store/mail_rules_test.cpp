// The rules a mail's header fields follow, as tables of named cases: who
// the mail is from, which Message-ID it keeps, which times can date it,
// which pictures its HTML shows, which classes are reports.
#include <gtest/gtest.h>

#include "mime/mimepp.h"
#include "store/inline_parts.h"
#include "store/item_times.h"
#include "store/mail_originators.h"
#include "store/message_ids.h"
#include "store/report_text.h"

namespace Talvex::MAPI {
namespace {

struct OriginatorCase {
    const char* name;
    MailParty sender, represented;
    const char* from;     // "name <address>", "name:;" for a bare name, "" for none
    const char* sender_;  // "name <address>" or ""
};

std::string Text(const std::optional<MailParty>& p) {
    if (!p) return "";
    return p->address.empty() ? p->name + ":;" : p->name + " <" + p->address + ">";
}

TEST(Originators, FromAlwaysHasAnAddressWhenEitherPartyHasOne) {
    const MailParty ada{"Ada", "ada@x.org", true}, adaUpper{"Ada", "ADA@X.ORG", true};
    const MailParty boss{"Boss", "boss@x.org", true}, bossName{"Boss", "", true}, adaName{"Ada", "", true};
    const MailParty none{};
    const OriginatorCase cases[] = {
        // The common case: one person in both roles.
        {"same party", ada, ada, "Ada <ada@x.org>", ""},
        {"same address in another case", ada, adaUpper, "Ada <ADA@X.ORG>", ""},
        // Sent on behalf: the represented person is From, the sender Sender.
        {"on behalf", ada, boss, "Boss <boss@x.org>", "Ada <ada@x.org>"},
        // Representing fields without address (no type, no entry ID, empty type).
        {"represented named alike without address", ada, adaName, "Ada <ada@x.org>", ""},
        {"represented absent", ada, none, "Ada <ada@x.org>", ""},
        {"represented named otherwise without address", ada, bossName, "Ada <ada@x.org>", ""},
        {"sender absent", none, boss, "Boss <boss@x.org>", ""},
        {"represented address without name, same as sender", ada, MailParty{"", "ada@x.org", true}, "Ada <ada@x.org>",
         ""},
        // Nobody has an address: the name survives as a group.
        {"names only", adaName, adaName, "Ada:;", ""},
        {"sender name only", adaName, none, "Ada:;", ""},
        {"nothing", none, none, "", ""},
        // A sender without address is never a Sender field.
        {"sender name only beside a represented address", adaName, boss, "Boss <boss@x.org>", ""},
    };
    for (const OriginatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Originators o = ChooseOriginators(c.sender, c.represented);
        EXPECT_EQ(Text(o.from), c.from);
        EXPECT_EQ(Text(o.sender), c.sender_);
    }
}

TEST(Originators, SmtpLookingAddresses) {
    EXPECT_TRUE(LooksLikeSmtpAddress("a@b.org"));
    EXPECT_FALSE(LooksLikeSmtpAddress("/o=Org/ou=x/cn=Recipients/cn=a"));
    EXPECT_FALSE(LooksLikeSmtpAddress("a@b@c"));
    EXPECT_FALSE(LooksLikeSmtpAddress("@b.org"));
    EXPECT_FALSE(LooksLikeSmtpAddress("a@"));
    EXPECT_FALSE(LooksLikeSmtpAddress("a b@c.org"));
    EXPECT_FALSE(LooksLikeSmtpAddress(""));
}

TEST(MessageIds, StoredIdsAreKeptAsTheyStandWhenTheyAreOneToken) {
    const std::pair<const char*, const char*> cases[] = {
        {"<a.1@example.org>", "<a.1@example.org>"},
        {"<4B1C$7F2A$9D01$@local@example.org>", "<4B1C$7F2A$9D01$@local@example.org>"},  // Outlook's form
        {"<no-at-sign>", "<no-at-sign>"},
        {"  <padded@x>\r\n", "<padded@x>"},
        {"bare@example.org", "<bare@example.org>"},
        {"<has blank@x>", nullptr},
        {"<line\r\nbreak@x>", nullptr},
        {"<two><ids@x>", nullptr},
        {"<caf\xC3\xA9@x>", nullptr},
        {"<>", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"<unclosed@x", nullptr},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        auto id = UsableMessageId(stored);
        if (expected) EXPECT_EQ(id.value_or("<none>"), expected);
        else EXPECT_FALSE(id.has_value()) << *id;
    }
}

TEST(MessageIds, AMadeUpIdComesFromTheItemKeyAlone) {
    const std::string key("\x1B\x58\x00\xFF", 4);
    EXPECT_EQ(MadeUpMessageId(key), "<1b5800ff@pst-import.invalid>");
    EXPECT_EQ(MadeUpMessageId(key), MadeUpMessageId(key));
    EXPECT_NE(MadeUpMessageId(key), MadeUpMessageId(std::string("\x1B\x58\x00\xFE", 4)));
    EXPECT_FALSE(MadeUpMessageId("").has_value());
    // What is made is itself kept as it stands.
    EXPECT_EQ(UsableMessageId(*MadeUpMessageId(key)), MadeUpMessageId(key));
}

TEST(ItemTimes, OnlyTimesOfRealMailCount) {
    constexpr int64_t k1970 = 116444736000000000LL;
    constexpr int64_t k4501 = 915151392000000000LL;
    EXPECT_FALSE(IsUsableTime(0));   // the zero FILETIME: 1 January 1601
    EXPECT_FALSE(IsUsableTime(-1));  // absent
    EXPECT_FALSE(IsUsableTime(k1970 - 1));
    EXPECT_TRUE(IsUsableTime(k1970));
    EXPECT_TRUE(IsUsableTime(134116128000000000LL));  // 2026
    EXPECT_FALSE(IsUsableTime(k4501));                // Outlook's "none"
    EXPECT_FALSE(IsUsableTime(INT64_MAX));
}

TEST(InlineParts, CidReferencesOfAnHtmlText) {
    const std::string html =
        "<img src=\"cid:image001.png@01DA0000.0000AAAA\"><img src='CID:Logo%40X'>"
        "<div style=\"background:url(cid:bg@x)\"><img src=cid:bare@x>"
        "<a href=\"http://cid.example.org/\">no</a><img src=\"cid:\">";
    EXPECT_EQ(CidReferences(html),
              (std::set<std::string>{"image001.png@01da0000.0000aaaa", "logo@x", "bg@x", "bare@x"}));
    EXPECT_TRUE(CidReferences("<p>no pictures</p>").empty());
}

TEST(InlineParts, APartIsInlineOnlyWhenTheHtmlShowsIt) {
    const auto references = CidReferences("<img src=\"cid:Pic@X\">");
    Mime::BodyPart shown, other, none;
    shown.GetHeaders().FieldBody("Content-ID").SetText("<pic@x>");
    other.GetHeaders().FieldBody("Content-ID").SetText("<other@x>");
    EXPECT_TRUE(IsReferencedPart(shown, references));
    EXPECT_FALSE(IsReferencedPart(other, references));
    EXPECT_FALSE(IsReferencedPart(none, references));
    EXPECT_FALSE(IsReferencedPart(shown, {}));
}

TEST(Reports, ReportClasses) {
    for (const char* cls : {"REPORT.IPM.Note.NDR", "Report.IPM.Note.IPNRN", "report.ipm.schedule.meeting.resp.pos"})
        EXPECT_TRUE(IsReportClass(cls)) << cls;
    for (const char* cls : {"REPORT.", "REPORT", "IPM.Note", "IPM.Report", "XREPORT.IPM.Note.DR"})
        EXPECT_FALSE(IsReportClass(cls)) << cls;
}

}  // namespace
}  // namespace Talvex::MAPI
