// Contacts and distribution lists of an in-memory store read into the
// server's contact record: every attribute from its own property, the
// file-as rules, the e-mail rules, the birthday in zones east and west of
// UTC, notes, other scripts, list members from both places a store keeps
// them, the picture, and the failures that must not pass unseen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "core/exceptions.h"
#include "core/import_params.h"
#include "platform/mapi/entry_ids.h"
#include "store/birthday.h"
#include "store/contact_conversion.h"
#include "store/contact_picture.h"
#include "store/distribution_list.h"
#include "tests/store/store_support.h"
#include "tools/pstgen/addresses.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::MAPI {
namespace {

using namespace Platform::Mapi;
using namespace Testing;
using Attributes = std::map<std::string, std::string>;

// 3600 seconds times 10,000,000 ticks of 100 ns each. The tests use it to move kMay15Utc to local
// midnight in other zones.
constexpr int64_t kTicksPerHour = 36000000000LL;
// 1980-05-15 00:00 UTC.
constexpr int64_t kMay15Utc = 119716704000000000LL;

// The process's time zone for the life of the object.
class ScopedTimeZone {
public:
    // The old TZ value is copied into saved_ before setenv, which may invalidate the pointer
    // getenv returned. tzset makes the C library's local-time conversions use the new zone.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the saved zone, or unsets TZ when none was set, and calls tzset so later
    // conversions use it again.
    ~ScopedTimeZone() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

class ContactConversion : public testing::Test {
protected:
    // The import settings are shared by the whole process, so each test clears them first.
    // Directory lookups are off, which decides the Exchange cases of EmailByAddressType. Contacts
    // go into the store's Contacts folder.
    void SetUp() override {
        ClearImportParams();
        GetImportParams().adLookupOff = true;
        GetImportParams().logDirectory = config_.Dir() + "/log";
        store_ = std::make_shared<MemoryStore>();
        store_->AddStandardFolders();
        folder_ = store_->FolderNamed("Contacts");
    }

    static MessageData NewContact(const std::string& cls = "IPM.Contact") {
        MessageData m;
        SetProp(m.props, Text(PR_MESSAGE_CLASS_W, cls));
        return m;
    }
    // Returns the tag PstGen::Named gives for this id of the PSETID_Address set with the given
    // type.
    uint32_t Named(uint32_t lid, uint32_t type) { return PstGen::Named(*store_, PSETID_Address, lid, type); }
    Nid Add(MessageData m) { return store_->AddMessage(folder_, std::move(m)); }

    // The store is opened through a profile on the first read only, and opened_ keeps it for later
    // reads. The item itself is reopened on every call. ToContact writes the text of the members
    // it could not resolve into members, which is handed back when the caller asks.
    ContactRecord Read(Nid nid, std::string* unresolved = nullptr) {
        if (!opened_) opened_ = OpenThroughProfile(store_);
        MapiMessage message;
        message.Initialize(OpenItem(*opened_, *store_, nid));
        std::string members;
        ContactRecord record = ToContact(message, opened_->session, members);
        if (unresolved) *unresolved = members;
        return record;
    }
    // Flattening the record into a name-to-value map lets each test compare whole maps, so any
    // unexpected extra attribute fails the comparison.
    Attributes Convert(Nid nid, std::string* unresolved = nullptr) {
        Attributes attributes;
        Read(nid, unresolved).ToAttributes(attributes);
        return attributes;
    }
    Attributes Convert(MessageData m) { return Convert(Add(std::move(m))); }

    TempConfig config_;
    std::shared_ptr<MemoryStore> store_;
    Nid folder_ = 0;
    std::unique_ptr<OpenedStore> opened_;
};

TEST_F(ContactConversion, EveryAttributeComesFromItsOwnProperty) {
    struct Source {
        const char* attribute;
        uint32_t tag;  // plain tag, or a named id of the address set (below 0x10000)
    } sources[] = {
        {"callbackPhone", 0x3A02001F},  {"carPhone", 0x3A1E001F},        {"company", 0x3A16001F},
        {"firstName", 0x3A06001F},      {"homeCity", 0x3A59001F},        {"homeCountry", 0x3A5A001F},
        {"homeFax", 0x3A25001F},        {"homePhone", 0x3A09001F},       {"homePhone2", 0x3A2F001F},
        {"homePostalCode", 0x3A5B001F}, {"homeState", 0x3A5C001F},       {"homeStreet", 0x3A5D001F},
        {"jobTitle", 0x3A17001F},       {"lastName", 0x3A11001F},        {"middleName", 0x3A44001F},
        {"mobilePhone", 0x3A1C001F},    {"namePrefix", 0x3A45001F},      {"nameSuffix", 0x3A05001F},
        {"otherCity", 0x3A5F001F},      {"otherCountry", 0x3A60001F},    {"otherFax", 0x3A23001F},
        {"otherPhone", 0x3A1F001F},     {"otherPostalCode", 0x3A61001F}, {"otherState", 0x3A62001F},
        {"otherStreet", 0x3A63001F},    {"pager", 0x3A21001F},           {"workFax", 0x3A24001F},
        {"workPhone", 0x3A08001F},      {"workURL", 0x3A51001F},         {"workCity", 0x8046},
        {"workCountry", 0x8049},        {"workPostalCode", 0x8048},      {"workState", 0x8047},
        {"workStreet", 0x8045},         {"outlookUserField1", 0x804F},   {"outlookUserField2", 0x8050},
        {"outlookUserField3", 0x8051},  {"outlookUserField4", 0x8052},   {"imAddress1", 0x8062},
    };
    MessageData m = NewContact();
    Attributes expected;
    // Each attribute gets its own value, "value of <attribute>", so a value read from the wrong
    // property shows up in the failure. Tags below 0x10000 are named ids, resolved through Named
    // as PT_UNICODE.
    for (const Source& s : sources) {
        const std::string value = std::string("value of ") + s.attribute;
        SetProp(m.props, Text(s.tag < 0x10000 ? Named(s.tag, PT_UNICODE) : s.tag, value));
        expected[s.attribute] = value;
    }
    // Not attributes: a contact's display name, department and nickname.
    SetProp(m.props, Text(PR_DISPLAY_NAME_W, "Display"));
    SetProp(m.props, Text(0x3A18001F, "Department"));
    SetProp(m.props, Text(0x3A4F001F, "Nick"));
    PstGen::SetContactEmail(*store_, m, 1, {"Ada", "ada@example.org", ""});
    PstGen::SetContactEmail(*store_, m, 2, {"Bob", "bob@example.org", ""});
    PstGen::SetContactEmail(*store_, m, 3, {"Cy", "cy@example.org", ""});
    PstGen::SetFileUnderId(*store_, m, 0xFFFFFFFF);
    SetProp(m.props, Text(Named(0x8005, PT_UNICODE), "Filed"));
    SetProp(m.props, Int(PR_BIRTHDAY, kMay15Utc));
    SetProp(m.props, Text(PR_BODY_W, "Met at the fair"));
    // Addresses one to three become email, email2 and email3. The custom file-under id with the
    // text "Filed" becomes "8:Filed", following the rules of FileAsRules.
    expected.insert({{"email", "ada@example.org"},
                     {"email2", "bob@example.org"},
                     {"email3", "cy@example.org"},
                     {"fileAs", "8:Filed"},
                     {"birthday", "1980-05-15"},
                     {"notes", "Met at the fair"}});
    EXPECT_EQ(Convert(std::move(m)), expected);
    // 39 sources plus these 6 make 45.
    EXPECT_EQ(expected.size(), 45u) << "all but the list attributes, the picture and the two never filled";
}

TEST_F(ContactConversion, FileAsRules) {
    struct Case {
        const char* name;
        std::optional<uint32_t> id;
        std::optional<std::string> under;
        std::optional<std::string> fileAs;
    } cases[] = {
        {"company", 14870, "Acme", "3"},
        {"last, first", 32791, "Doe, Jo", "1"},
        {"company (last, first)", 32792, "x", "6"},
        {"last, first (company)", 32793, "x", "4"},
        {"first last", 32823, "Jo Doe", "2"},
        {"custom text", 0xFFFFFFFF, "Team", "8:Team"},
        {"custom, empty", 0xFFFFFFFF, "", "8:NO_NAME"},
        {"custom, no text", 0xFFFFFFFF, std::nullopt, "8:NO_NAME"},
        {"unknown rule", 12345, "x", std::nullopt},
        {"no rule", std::nullopt, "Doe, Jo", std::nullopt},
    };
    // Each case is checked twice: through a full conversion and through FileAsText directly. Known
    // rule ids give a single digit. The custom id gives "8:" plus the text, or "8:NO_NAME" when
    // the text is empty or missing. An unknown id or no id gives no fileAs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageData m = NewContact();
        SetProp(m.props, Text(0x3A06001F, "Jo"));
        if (c.id) PstGen::SetFileUnderId(*store_, m, *c.id);
        if (c.under) SetProp(m.props, Text(Named(0x8005, PT_UNICODE), *c.under));
        Attributes expected = {{"firstName", "Jo"}};
        if (c.fileAs) expected["fileAs"] = *c.fileAs;
        EXPECT_EQ(Convert(std::move(m)), expected);
        EXPECT_EQ(FileAsText(false, c.id, c.under), c.fileAs);
    }
    // For a list, the first argument is true, and the file-under text is used even with a known
    // rule id.
    EXPECT_EQ(FileAsText(true, 14870, std::string("Team")), "8:Team") << "a list is always filed by its text";
}

TEST_F(ContactConversion, EmailByAddressType) {
    struct Case {
        const char* name;
        std::optional<std::string> type, address, original;
        std::optional<std::string> email;
    } cases[] = {
        {"SMTP", "SMTP", "a@example.org", "A", "a@example.org"},
        {"smtp in lower case", "smtp", "a@example.org", "A", "a@example.org"},
        {"the server's own type", "ZURIR", "z@example.org", "Z", "z@example.org"},
        {"Exchange, directory off: the original display name", "EX", "/o=Org/cn=Recipients/cn=jdoe", "John Doe",
         "John Doe"},
        {"Exchange without a name", "EX", "/o=Org/cn=Recipients/cn=jdoe", std::nullopt, std::nullopt},
        {"fax", "FAX", "+49 30 1234", "Fax", std::nullopt},
        {"no type", std::nullopt, "a@example.org", "A", std::nullopt},
        {"no address", "SMTP", std::nullopt, "A", std::nullopt},
    };
    // An address becomes email2 only when the type is SMTP (in any case) or ZURIR and an address
    // is present. With directory lookups off, an Exchange address gives the original display name,
    // and nothing if there is none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageData m = NewContact();
        SetProp(m.props, Text(0x3A06001F, "Jo"));
        // e-mail 2: its four properties are 0x8092..0x8095
        if (c.type) SetProp(m.props, Text(Named(0x8092, PT_UNICODE), *c.type));
        if (c.address) SetProp(m.props, Text(Named(0x8093, PT_UNICODE), *c.address));
        if (c.original) SetProp(m.props, Text(Named(0x8094, PT_UNICODE), *c.original));
        Attributes expected = {{"firstName", "Jo"}};
        if (c.email) expected["email2"] = *c.email;
        EXPECT_EQ(Convert(std::move(m)), expected);
    }
}

// A birthday entered as midnight of 15 May 1980 on a machine in one zone,
// read on machines in others: the date stays the one entered. Read through
// the importing machine's zone, the entry made in Tokyo would become the
// 14th in London and New York, the one made in Los Angeles the 16th in Tokyo.
TEST_F(ContactConversion, BirthdayKeepsTheDateEnteredEastAndWestOfUtc) {
    // Each entry is local midnight of 15 May in its zone, expressed as UTC. Zones east of UTC
    // subtract hours and zones west add them; Tokyo's entry, for example, is 15:00 UTC on the
    // 14th.
    struct Entered {
        const char* where;
        int64_t utc;  // local midnight of the 15th as UTC
    } entries[] = {
        {"Tokyo (UTC+9)", kMay15Utc - 9 * kTicksPerHour},
        {"Los Angeles (UTC-7 in May)", kMay15Utc + 7 * kTicksPerHour},
        {"London (UTC+1 in May)", kMay15Utc - 1 * kTicksPerHour},
        {"Auckland (UTC+12)", kMay15Utc - 12 * kTicksPerHour},
        {"Honolulu (UTC-10)", kMay15Utc + 10 * kTicksPerHour},
        {"stored as UTC midnight", kMay15Utc},
        {"stored as 11:59 UTC", kMay15Utc + 11 * kTicksPerHour + 59 * 600000000LL},
    };
    // Every entry is read under every zone. All the entries lie between 12:00 UTC on the 14th and
    // 11:59 UTC on the 15th, and each must give the 15th whatever zone the reading machine is in.
    const char* machines[] = {
        "UTC0", "JST-9", "PST8PDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "HST10"};
    for (const char* machine : machines) {
        ScopedTimeZone zone(machine);
        for (const Entered& e : entries) {
            SCOPED_TRACE(std::string(e.where) + " read in " + machine);
            EXPECT_EQ(BirthdayText(e.utc), "1980-05-15");
        }
    }
    {
        // East of UTC+12 only a machine in that zone can tell the day.
        ScopedTimeZone zone("TOT-13");
        // This value is 11:00 UTC on the 14th, outside that span, so only a reading in the +13
        // zone is expected to give the 15th.
        EXPECT_EQ(BirthdayText(kMay15Utc - 13 * kTicksPerHour), "1980-05-15");
    }
    MessageData m = NewContact();
    SetProp(m.props, Int(PR_BIRTHDAY, kMay15Utc - 9 * kTicksPerHour));
    // The Tokyo entry goes through the full conversion under Pacific time and must keep the 15th.
    // This zone stays set until the end of the test.
    ScopedTimeZone zone("PST8PDT,M3.2.0,M11.1.0");
    EXPECT_EQ(Convert(std::move(m)), (Attributes{{"birthday", "1980-05-15"}}));
}

TEST_F(ContactConversion, BirthdaysOutsideTheCalendarAreLeftOut) {
    // Negative values give nothing, while 0 gives the first day of the 1601 epoch. In the last
    // case 70 × 365 = 25,550 days are taken back from 15 May 1980. Between 1910 and 1980 lie 18
    // leap days, so this lands 18 days after 15 May 1910, on 2 June.
    EXPECT_EQ(BirthdayText(915151392000000000LL), std::nullopt) << "4501-01-01, Outlook's none";
    EXPECT_EQ(BirthdayText(-1), std::nullopt);
    EXPECT_EQ(BirthdayText(0), "1601-01-01");
    EXPECT_EQ(BirthdayText(kMay15Utc - 70LL * 365 * 864000000000LL), "1910-06-02");
}

TEST_F(ContactConversion, NotesOnlyWithText) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> notes;
    } cases[] = {
        {"text", "Line one\r\nLine two", "Line one\r\nLine two"},
        {"controls become spaces",
         std::string("a\tb\x01"
                     "c\fd\x1f",
                     8),
         "a b c d "},
        {"only blanks", " \t\r\n \r\n", std::nullopt},
        {"only controls", std::string("\x01\x02\t", 3), std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Tab, 0x01, form feed and 0x1F each become one blank, while CRLF is kept. A body made only of
    // blanks, controls and line ends, or an empty body, gives no notes attribute at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageData m = NewContact();
        SetProp(m.props, Text(0x3A06001F, "Jo"));
        SetProp(m.props, Text(PR_BODY_W, c.body));
        Attributes expected = {{"firstName", "Jo"}};
        if (c.notes) expected["notes"] = *c.notes;
        EXPECT_EQ(Convert(std::move(m)), expected);
    }
}

TEST_F(ContactConversion, OtherScriptsArriveUnchanged) {
    const std::pair<uint32_t, const char*> texts[] = {
        {0x3A06001F, "太郎"},          {0x3A11001F, "山田"},
        {0x3A16001F, "Газпром нефть"}, {0x3A17001F, "مهندس برمجيات"},
        {0x3A59001F, "서울"},          {0x3A5D001F, "Straße 1 🏠"},
        {0x3A1C001F, "+81 ☎ 090"},     {PR_BODY_W, "注意 👍🏽 עברית"},
    };
    MessageData m = NewContact();
    // The values are UTF-8 and must come back byte for byte, including characters outside the
    // Basic Multilingual Plane.
    for (const auto& [tag, text] : texts) SetProp(m.props, Text(tag, text));
    Attributes got = Convert(std::move(m));
    EXPECT_EQ(got["firstName"], "太郎");
    EXPECT_EQ(got["lastName"], "山田");
    EXPECT_EQ(got["company"], "Газпром нефть");
    EXPECT_EQ(got["jobTitle"], "مهندس برمجيات");
    EXPECT_EQ(got["homeCity"], "서울");
    EXPECT_EQ(got["homeStreet"], "Straße 1 🏠");
    EXPECT_EQ(got["mobilePhone"], "+81 ☎ 090");
    EXPECT_EQ(got["notes"], "注意 👍🏽 עברית");
}

TEST_F(ContactConversion, LargeValuesAreReadThroughTheirStreams) {
    // The street is twice kLargeValueLimit and the notes at least three times it. Both must come
    // back whole.
    const std::string street(kLargeValueLimit * 2, 's');
    std::string notes;
    while (notes.size() < kLargeValueLimit * 3) notes += "note line " + std::to_string(notes.size()) + "\r\n";
    MessageData m = NewContact();
    SetProp(m.props, Text(0x3A5D001F, street));
    SetProp(m.props, Text(PR_BODY_W, notes));
    Attributes got = Convert(std::move(m));
    EXPECT_EQ(got["homeStreet"], street);
    EXPECT_EQ(got["notes"], notes);
}

TEST_F(ContactConversion, AValueThatCannotBeReadFailsTheItem) {
    // Each round makes the store fail reading one tag, and the read must then throw HRException
    // rather than skip the value. With the fault cleared, the same item reads normally again, so
    // the failure belonged to that read alone.
    for (uint32_t tag : {0x3A16001Fu, PR_BIRTHDAY}) {
        SCOPED_TRACE(tag);
        MessageData m = NewContact();
        SetProp(m.props, Text(0x3A06001F, "Jo"));
        SetProp(m.props, Text(0x3A16001F, "Acme"));
        SetProp(m.props, Int(PR_BIRTHDAY, kMay15Utc));
        const Nid nid = Add(std::move(m));
        store_->faults().failingTags = {tag};
        EXPECT_THROW(Read(nid), HRException);
        store_->faults().failingTags.clear();
        EXPECT_EQ(Read(nid).Text(ContactField::Company), "Acme");
    }
}

// A list of every kind of member, as a store may keep it.
class DistributionListConversion : public ContactConversion {
protected:
    // Builds a one-off entry id from a display name, an address type and an address.
    static std::string OneOff(const std::string& name, const std::string& type, const std::string& address) {
        OneOffAddress a;
        a.displayName = name;
        a.addressType = type;
        a.emailAddress = address;
        return MakeOneOffEntryId(a);
    }
    // A distribution-list item named "List". Members go into the binary entries of named id
    // 0x8054, and optionally a second, parallel set into 0x8055. The file-under text is set only
    // when it is not empty.
    MessageData List(const std::string& fileUnder, std::vector<std::string> oneOffs,
                     std::optional<std::vector<std::string>> ids = std::nullopt) {
        MessageData m = NewContact("IPM.DistList");
        SetProp(m.props, Text(PR_DISPLAY_NAME_W, "List"));
        if (!fileUnder.empty()) SetProp(m.props, Text(Named(0x8005, PT_UNICODE), fileUnder));
        SetProp(m.props, PropValue::MultiString(Named(0x8054, PT_MV_BINARY), std::move(oneOffs)));
        if (ids) SetProp(m.props, PropValue::MultiString(Named(0x8055, PT_MV_BINARY), std::move(*ids)));
        return m;
    }
};

TEST_F(DistributionListConversion, ValidMembersGoInTheListTheOthersAreReported) {
    // A contact of the same store whose address only its own card holds.
    MessageData card = NewContact();
    SetProp(card.props, Text(PR_DISPLAY_NAME_W, "Carl Card"));
    PstGen::SetContactEmail(*store_, card, 1, {"Carl Card", "carl@example.org", ""});
    PstGen::SetContactEmail(*store_, card, 2, {"Carl Home", "carl@home.example", ""});
    const std::string cardId = MakePstEntryId(store_->RecordKey(), Add(std::move(card)));
    const std::string garbage("\x00\x00\x00\x00\x81\x2B\x1F\xA4", 8);
    const std::string exchange = "/o=Org/ou=Site/cn=Recipients/cn=nobody";

    // Both member sets hold eight entries in the same order. The wrapped ids pointing at the card
    // supply its first and its second address where the one-offs have none. The unreadable bytes
    // are reported by their 1-based position, 4. An address without "@" and the Exchange address
    // are reported by name and address.
    MessageData m =
        List("Team",
             {OneOff("Ann", "SMTP", "ann@example.org"), OneOff("Ben", "SMTP", "ben-without-at"),
              OneOff("Carl Card", "SMTP", ""), garbage, OneOff("Dee", "EX", exchange),
              OneOff("Doe, Eve", "SMTP", "eve@example.org"), OneOff("", "SMTP", "fay@example.org"),
              OneOff("Carl Home", "SMTP", "")},
             std::vector<std::string>{OneOff("Ann", "SMTP", "ann@example.org"), OneOff("Ben", "SMTP", "ben-without-at"),
                                      PstGen::WrappedEntryId(0xC3, cardId), garbage, PstGen::WrappedEntryId(0xB5, ""),
                                      OneOff("Doe, Eve", "SMTP", "eve@example.org"),
                                      OneOff("", "SMTP", "fay@example.org"), PstGen::WrappedEntryId(0xD3, cardId)});
    std::string unresolved;
    const Attributes got = Convert(Add(std::move(m)), &unresolved);
    // Resolved members are joined with commas in list order. The list is filed by its text, which
    // also becomes the nickname.
    EXPECT_EQ(got, (Attributes{{"dlist",
                                "Ann <ann@example.org>,Carl Card <carl@example.org>,\"Doe, Eve\" <eve@example.org>,"
                                "<fay@example.org>,Carl Home <carl@home.example>"},
                               {"fileAs", "8:Team"},
                               {"nickname", "Team"},
                               {"type", "group"}}));
    // Unresolved members are joined with ", " in list order.
    EXPECT_EQ(unresolved, "Ben <ben-without-at>, unreadable member 4, Dee <" + exchange + ">");
}

TEST_F(DistributionListConversion, ListsWithoutMembersOrNameStillAreGroups) {
    std::string unresolved;
    // Whether the member property is empty or absent, the item is still a group filed as NO_NAME,
    // with no dlist attribute.
    EXPECT_EQ(Convert(Add(List("", {})), &unresolved),
              (Attributes{{"fileAs", "8:NO_NAME"}, {"nickname", "NO_NAME"}, {"type", "group"}}));
    EXPECT_EQ(unresolved, "");
    MessageData bare = NewContact("IPM.DistList");  // neither member property
    EXPECT_EQ(Convert(std::move(bare)),
              (Attributes{{"fileAs", "8:NO_NAME"}, {"nickname", "NO_NAME"}, {"type", "group"}}));
}

TEST_F(DistributionListConversion, EightBitMembersInTheItemsCodePage) {
    // Windows-1251 bytes of "Иван" and "Пётр"; the one-off flags word says 8-bit.
    auto eightBit = [](const std::string& name, const std::string& address) {
        std::string e(4, '\0');
        e += kOneOffProviderUid;
        e += std::string(4, '\0');
        return e + name + '\0' + "SMTP" + '\0' + address + '\0';
    };
    MessageData m = List("", {eightBit("\xC8\xE2\xE0\xED", "ivan@example.ru"), eightBit("\xCF\xB8\xF2\xF0", "pjotr")});
    // The names are decoded with this code page. "pjotr" has no "@", so it lands among the
    // unresolved members, with its name decoded there as well.
    SetProp(m.props, Int(PR_MESSAGE_CODEPAGE, 1251));
    std::string unresolved;
    EXPECT_EQ(Convert(Add(std::move(m)), &unresolved)["dlist"], "Иван <ivan@example.ru>");
    EXPECT_EQ(unresolved, "Пётр <pjotr>");
}

TEST_F(DistributionListConversion, MemberTextQuotesNamesThatWouldSplitTheList) {
    // A missing name leaves just "<address>", and a missing address leaves just the name. Names
    // holding a comma, quote, semicolon or angle bracket are put in quotes, with any inner quote
    // escaped by a backslash. A dot alone does not need quoting.
    EXPECT_EQ(MemberText("Ann", "a@x.org"), "Ann <a@x.org>");
    EXPECT_EQ(MemberText("", "a@x.org"), "<a@x.org>");
    EXPECT_EQ(MemberText("Ann", ""), "Ann");
    EXPECT_EQ(MemberText("Doe, Jo", "j@x.org"), "\"Doe, Jo\" <j@x.org>");
    EXPECT_EQ(MemberText("Say \"hi\"; <now>", "s@x.org"), "\"Say \\\"hi\\\"; <now>\" <s@x.org>");
    EXPECT_EQ(MemberText("Margaret J. Tolle", "m@x.org"), "Margaret J. Tolle <m@x.org>");
}

TEST_F(ContactConversion, PictureByItsAttachmentName) {
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"ContactPicture.jpg", true}, {"contactpicture.JPG", true}, {"AttachPicture.jpg", true},
        {"attachpicture.jpg", false}, {"photo.jpg", false},
    };
    // ContactPicture.jpg matches in any case, but AttachPicture.jpg only as written. A found
    // picture must read back as exactly the attachment's bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageData m = NewContact();
        PstGen::SetContactPicture(*store_, m, "\xFF\xD8 picture of " + std::string(c.name), c.name);
        if (!opened_) opened_ = OpenThroughProfile(store_);
        MapiMessage message;
        message.Initialize(OpenItem(*opened_, *store_, Add(std::move(m))));
        std::shared_ptr<Stream> stream = GetContactPicture(message);
        ASSERT_EQ(stream != nullptr, c.found);
        if (!stream) continue;
        std::string bytes;
        ASSERT_EQ(ReadAll(*stream, bytes), S_OK);
        EXPECT_EQ(bytes, "\xFF\xD8 picture of " + std::string(c.name));
    }
}

// The FileAs field and fields set to "" do not make a record non-empty. Total counts characters:
// "1" plus "Jo" is 3, and replacing "Jo" with "Joanna" gives 1 + 6 = 7.
TEST(ContactRecordRules, EmptyWhenNothingButTheFileAsText) {
    ContactRecord none;
    EXPECT_TRUE(none.IsEmpty());
    ContactRecord fileAsOnly;
    fileAsOnly.Set(ContactField::FileAs, "8:NO_NAME");
    EXPECT_TRUE(fileAsOnly.IsEmpty());
    ContactRecord blanks;
    blanks.Set(ContactField::FirstName, "");
    EXPECT_TRUE(blanks.IsEmpty());
    ContactRecord named;
    named.Set(ContactField::FileAs, "1");
    named.Set(ContactField::FirstName, "Jo");
    EXPECT_FALSE(named.IsEmpty());
    EXPECT_EQ(named.Total(), 3u);
    named.Set(ContactField::FirstName, "Joanna");
    EXPECT_EQ(named.Total(), 7u) << "a value set again counts once";
    // The attribute names keep their own spelling, such as the capitals of "homeURL".
    EXPECT_EQ(std::string(AttributeName(ContactField::HomeUrl)), "homeURL");
    EXPECT_EQ(std::string(AttributeName(ContactField::ImAddress1)), "imAddress1");
}

}  // namespace
}  // namespace Talvex::MAPI
