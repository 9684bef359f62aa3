// Contacts and distribution lists imported into the simulator: what arrives,
// what is skipped and recorded, what is dropped and said, and what a refusing
// server or an unreadable item costs.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <regex>

#include "import/import_statistics.h"
#include "import/progress_log.h"
#include "import_fixture.h"
#include "platform/mapi/entry_ids.h"
#include "tools/pstgen/item_kinds.h"

namespace Talvex::Testing {
namespace {

using nlohmann::json;

// Returns the SHA-256 of `bytes` as 64 lowercase hex characters, which is the form the contact's
// "image" attribute is compared against.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7"; the comma
    // joins both appends into one loop body.
    for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// Builds a one-off entry id with the SMTP address type, the member form that AddList stores for a
// distribution list.
std::string OneOff(const std::string& name, const std::string& address) {
    PM::OneOffAddress a;
    a.displayName = name;
    a.addressType = "SMTP";
    a.emailAddress = address;
    return PM::MakeOneOffEntryId(a);
}

// The fixture builds contacts and lists in the Contacts folder, runs the import, and then reads
// contacts, logs, progress records and batch counters back from the simulator and the progress
// log.
class ContactAdding : public ImportTest {
protected:
    // A contact of the Contacts folder with fields by pstgen's names.
    PM::Nid AddContact(const std::string& key, std::vector<std::pair<std::string, std::string>> fields,
                       std::function<void(PM::MessageData&)> more = {}) {
        // The subject acts as a key that tells contacts apart, while the fields decide what the
        // contact actually holds.
        MailSpec spec{.subject = key, .messageClass = "IPM.Contact"};
        // fields and more are captured by value because fill runs later, inside AddMail, after
        // this call has returned.
        spec.fill = [this, fields, more](PM::MessageData& m) {
            // Removes any body text, so a contact has notes only when a test sets them, as the
            // empty-contact test does.
            m.props.erase(PM::PROP_ID(PM::PR_BODY_W));
            // Each field is checked, so a field name that SetContactField does not accept fails
            // the test instead of being dropped silently.
            for (const auto& [field, value] : fields) EXPECT_TRUE(PstGen::SetContactField(*store_, m, field, value));
            if (more) more(m);
        };
        return AddMail(Folder("Contacts"), spec);
    }
    PM::Nid AddList(const std::string& key, const std::string& name, std::vector<std::string> oneOffs) {
        MailSpec spec{.subject = key, .messageClass = "IPM.DistList"};
        spec.fill = [this, name, oneOffs](PM::MessageData& m) {
            m.props.erase(PM::PROP_ID(PM::PR_BODY_W));
            // The list name goes into a named text property and the one-off ids into a
            // multi-valued property of the same Address set.
            const uint32_t fileUnder = PstGen::Named(*store_, PM::PSETID_Address, 0x8005, PM::PT_UNICODE);
            SetProp(m.props, PM::Text(fileUnder, name));
            const uint32_t members = PstGen::Named(*store_, PM::PSETID_Address, 0x8054, PM::PT_MV_BINARY);
            SetProp(m.props, PM::PropValue::MultiString(members, oneOffs));
        };
        return AddMail(Folder("Contacts"), spec);
    }
    // Returns the first contact whose attrs hold `attribute` equal to `value`, or a null json when
    // none does; tests check is_null before reading it.
    json ContactWith(const std::string& attribute, const std::string& value) const {
        const json account = Account();
        for (const json& c : account["contacts"])
            if (c["attrs"].contains(attribute) && c["attrs"][attribute] == value) return c;
        return nullptr;
    }
    // Counts the items recorded in the progress log for this import's base name, and returns 0
    // when no log can be read.
    size_t ProgressRecords() const {
        const ImportParams& p = GetImportParams();
        auto summary = ReadProgressLogForDisplay(p, p.pstBaseName);
        return summary ? summary->records : 0;
    }
    bool Logged(const std::string& prefix) const { return !log_->LinesStartingWith(prefix).empty(); }
    // Reads the simulator's count of SOAP batch requests, the unit that the batching test counts.
    int Batches() const { return sim_->State()["counters"]["soap"]["batches"].get<int>(); }
};

TEST_F(ContactAdding, ContactsArriveWithTheirPictureTagsAndLogLines) {
    StartSim();
    // The picture is 3004 bytes, and its SHA-256 is what the contact's image attribute must equal.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'p');
    AddContact("c1", {{"givenName", "Jo"}, {"surname", "Doe"}, {"email", "jo@example.org"}, {"company", "Acme"}},
               [&](PM::MessageData& m) {
                   PstGen::SetContactPicture(*store_, m, picture);
                   PstGen::SetFileUnderId(*store_, m, 32791);
                   SetProp(m.props, PM::Int(PM::PR_MESSAGE_FLAGS, 0x1 | 0x10));  // read, has attachments
                   PstGen::SetCategories(*store_, m, {"Friends"});
               });
    RunImport();
    const json contact = ContactWith("firstName", "Jo");
    ASSERT_FALSE(contact.is_null()) << Account().dump();
    EXPECT_EQ(contact["folder"], 7);
    // The pstgen field names come back under the server's names: givenName as firstName, surname
    // as lastName; the picture appears only as its hash.
    EXPECT_EQ(contact["attrs"], (json{{"firstName", "Jo"},
                                      {"lastName", "Doe"},
                                      {"email", "jo@example.org"},
                                      {"company", "Acme"},
                                      {"fileAs", "1"},
                                      {"image", Sha256Hex(picture)}}));
    ASSERT_EQ(contact["tags"].size(), 1u);
    EXPECT_EQ(Account()["tags"][0]["name"], "Friends");
    EXPECT_EQ(sim_->State()["pendingUploads"], 0) << "the picture's upload is used by its contact";
    const auto adding = log_->LinesStartingWith("(MI): Batch Adding Contact d(");
    ASSERT_EQ(adding.size(), 1u);
    // The folder id is printed with three digits, and c(...) holds the first and last name joined
    // by a blank.
    EXPECT_NE(adding[0].find(") fid(007) c(Jo Doe)"), std::string::npos) << adding[0];
    EXPECT_TRUE(Logged("(MI): Batch Added Contact rid("));
    EXPECT_TRUE(progress_.warnings.empty()) << progress_.warnings[0];
    // One contact gives one record in the progress log.
    EXPECT_EQ(ProgressRecords(), 1u);
}

TEST_F(ContactAdding, AnEmptyContactIsRecordedAndNotLookedAtAgain) {
    // Port 0 is passed here, and the real port is read back later through sim_->Port() so the
    // simulator can be restarted on it.
    StartSim("", 0);
    AddContact("empty", {{"fileAs", "Nobody"}}, [&](PM::MessageData& m) {
        PstGen::SetFileUnderId(*store_, m, 0xFFFFFFFF);
        // Any value for the file-under id works here; what matters is that nothing else names the
        // contact.
        SetProp(m.props, PM::Text(PM::PR_BODY_W, " \r\n\t "));  // notes of only blanks are no text
    });
    AddContact("named", {{"givenName", "Ann"}});
    RunImport();
    EXPECT_EQ(Account()["contacts"].size(), 1u);
    const auto skipped = log_->LinesStartingWith("**INFO**: Skipping Empty Contact d(");
    ASSERT_EQ(skipped.size(), 1u);
    // The logged name of this contact is a single blank.
    EXPECT_NE(skipped[0].find(") fid(007) c( )"), std::string::npos) << skipped[0];
    EXPECT_TRUE(progress_.warnings.empty());
    EXPECT_EQ(ProgressRecords(), 2u) << "the empty contact is recorded at once";

    // Restarting on the same port lets the second run reach the server at the same address while
    // the simulator's account starts empty.
    const int port = sim_->Port();
    sim_->Stop();
    StartSim("", port);
    RunImport();
    EXPECT_EQ(log_->LinesStartingWith("**INFO**: Skipping Empty Contact").size(), 1u) << "not looked at again";
    // Both items that the first run recorded are skipped this time, the empty one and Ann.
    EXPECT_EQ(GetImportParams().statistics->itemsSkipped, 2);
    // Ann is not sent again, so the fresh account stays empty.
    EXPECT_TRUE(Account()["contacts"].empty());
}

TEST_F(ContactAdding, ListRules) {
    StartSim();
    AddList("all valid", "Good", {OneOff("Ann", "ann@example.org"), OneOff("Doe, Eve", "eve@example.org")});
    // The address "ben" is refused and leaves the list, while Ann stays as its only member.
    AddList("some invalid", "Mixed", {OneOff("Ann", "ann@example.org"), OneOff("Ben", "ben")});
    // Every member here is refused, Cy because of an empty address, so the list has nothing left
    // to send.
    AddList("all invalid", "Bad", {OneOff("Ben", "ben"), OneOff("Cy", "")});
    AddList("no members", "Empty", {});
    RunImport();

    const json good = ContactWith("nickname", "Good");
    ASSERT_FALSE(good.is_null()) << Account().dump();
    EXPECT_EQ(good["members"], (json{"Ann <ann@example.org>", "\"Doe, Eve\" <eve@example.org>"}));
    // fileAs becomes "8:" followed by the list name, and type marks the contact as a group.
    EXPECT_EQ(good["attrs"], (json{{"fileAs", "8:Good"}, {"nickname", "Good"}, {"type", "group"}}));
    const json mixed = ContactWith("nickname", "Mixed");
    ASSERT_FALSE(mixed.is_null());
    EXPECT_EQ(mixed["members"], (json{"Ann <ann@example.org>"}));
    EXPECT_TRUE(ContactWith("nickname", "Bad").is_null());
    EXPECT_TRUE(ContactWith("nickname", "Empty").is_null());

    EXPECT_TRUE(Logged("(MI): Batch Adding Group Contact d("));
    EXPECT_EQ(log_->LinesStartingWith("**INFO**: Ignoring one or more invalid contacts (Ben <ben>) for PDL (Mixed), d(")
                  .size(),
              1u);
    const auto dropped = log_->LinesStartingWith("**INFO**: Ignoring empty PDL (");
    ASSERT_EQ(dropped.size(), 2u);
    // The line for Bad names its invalid members; the line for Empty ends right after the folder
    // id.
    EXPECT_TRUE(std::regex_match(dropped[0], std::regex(R"(\*\*INFO\*\*: Ignoring empty PDL \(Bad\), d\([^)]+\) )"
                                                        R"(fid\(007\)\. PDL is empty as all contacts \(Ben <ben>, )"
                                                        R"(Cy\) are invalid and ignored\.)")))
        << dropped[0];
    EXPECT_TRUE(std::regex_match(dropped[1],
                                 std::regex(R"(\*\*INFO\*\*: Ignoring empty PDL \(Empty\), d\([^)]+\) fid\(007\))")))
        << dropped[1];
    // Lost members are told to the user; a list without members loses nothing.
    ASSERT_EQ(progress_.warnings.size(), 2u);
    EXPECT_EQ(progress_.warnings[0].rfind("Ignoring one or more invalid contacts (Ben <ben>) for PDL (Mixed)", 0), 0u);
    EXPECT_EQ(progress_.warnings[1].rfind("Ignoring empty PDL (Bad)", 0), 0u);
    // Only Good and Mixed were recorded, because the dropped lists leave no record.
    EXPECT_EQ(ProgressRecords(), 2u) << "dropped lists are looked at again next time";
}

TEST_F(ContactAdding, AnOlderServerGetsTheListAsOneAttribute) {
    // With this older version string, the members are sent in the older form checked below.
    StartSim(R"("version": "7.2.0_GA")");
    AddList("list", "Team", {OneOff("Ann", "ann@example.org"), OneOff("Doe, Eve", "eve@example.org")});
    RunImport();
    const json team = ContactWith("nickname", "Team");
    ASSERT_FALSE(team.is_null()) << Account().dump();
    // Members are joined with commas into one dlist attribute, keeping the quotes, and no members
    // array is filled.
    EXPECT_EQ(team["attrs"]["dlist"], "Ann <ann@example.org>,\"Doe, Eve\" <eve@example.org>");
    EXPECT_TRUE(team["members"].empty());
}

TEST_F(ContactAdding, ARefusedContactIsReportedAndImportedByTheNextRun) {
    // The simulator refuses any item that carries the marker text, which here is the contact named
    // "Refuse me".
    StartSim(R"("faults": {"failMarkers": [{"marker": "Refuse"}]})");
    AddContact("refused", {{"givenName", "Refuse me"}});
    AddContact("fine", {{"givenName", "Fine"}});
    RunImport();
    EXPECT_EQ(Account()["contacts"].size(), 1u);
    ASSERT_EQ(progress_.errors.size(), 1u);
    EXPECT_NE(progress_.errors[0].find("Refuse"), std::string::npos) << progress_.errors[0];
    // Only "Fine" is recorded, so the refused contact stays open for the next run.
    EXPECT_EQ(ProgressRecords(), 1u);

    const int port = sim_->Port();
    sim_->Stop();
    StartSim("", port);
    RunImport();
    // After the restart the fresh account holds only the contact that was refused before; Fine is
    // skipped by its record.
    ASSERT_EQ(Account()["contacts"].size(), 1u) << "only the refused one this time";
    EXPECT_EQ(Account()["contacts"][0]["attrs"]["firstName"], "Refuse me");
    EXPECT_EQ(ProgressRecords(), 2u);
}

TEST_F(ContactAdding, AContactWhoseValueCannotBeReadFailsAloneNamingItsNode) {
    StartSim();
    AddContact("a", {{"givenName", "Ann"}});
    // The error value stands in place of a property, so reading that property fails while Ann and
    // Cy are still read.
    const PM::Nid bad = AddContact("b", {{"givenName", "Ben"}}, [](PM::MessageData& m) {
        // Stored, but its block cannot be read.
        SetProp(m.props, PM::PropValue::MakeError(0x3A16001F, PM::MAPI_E_CORRUPT_DATA));
    });
    AddContact("c", {{"givenName", "Cy"}});
    RunImport();
    std::vector<std::string> names;
    const json account = Account();
    for (const json& c : account["contacts"]) names.push_back(c["attrs"]["firstName"]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Cy"}));
    ASSERT_EQ(progress_.errors.size(), 1u);
    EXPECT_EQ(progress_.LostItems(), 1);
    char node[16];
    // The node is written in lowercase hex without padding, so a nid of 0x2024 would give
    // "node(0x2024)".
    std::snprintf(node, sizeof node, "node(0x%x)", bad);
    EXPECT_NE(progress_.errors[0].find("Contact skipped, it could not be read: " + std::string(node)),
              std::string::npos)
        << progress_.errors[0];
    EXPECT_EQ(ProgressRecords(), 2u) << "the unreadable one is looked at again next time";
}

TEST_F(ContactAdding, APictureThatCannotBeReadIsLeftOutAndSaid) {
    StartSim();
    AddContact("p", {{"givenName", "Pat"}}, [&](PM::MessageData& m) {
        PstGen::SetContactPicture(*store_, m, "jpeg");
        // The code expects the picture attachment that SetContactPicture just added to be the last
        // one, and its data is turned into a read error.
        SetProp(m.attachments.back().props, PM::PropValue::MakeError(PM::PR_ATTACH_DATA_BIN, PM::MAPI_E_CORRUPT_DATA));
        SetProp(m.props, PM::Int(PM::PR_MESSAGE_FLAGS, 0x1 | 0x10));
    });
    RunImport();
    ASSERT_EQ(Account()["contacts"].size(), 1u);
    // The contact arrives with its name but without an image attribute.
    EXPECT_EQ(Account()["contacts"][0]["attrs"], (json{{"firstName", "Pat"}}));
    ASSERT_EQ(progress_.warnings.size(), 1u);
    EXPECT_EQ(progress_.warnings[0].rfind("Contact picture left out, it could not be read: node(0x", 0), 0u)
        << progress_.warnings[0];
}

// Contacts and lists ride in the batches mail uses, by the same rule: a
// batch closes after 32 items, and what is left goes with the last one.
TEST_F(ContactAdding, ContactsAndListsGoInTheBatchesOfMail) {
    StartSim();
    // There are 36 contacts here, then the list and three mails, which makes 40 items in all for
    // the batch count below.
    for (int i = 0; i < 36; ++i) AddContact("c" + std::to_string(i), {{"givenName", "N" + std::to_string(i)}});
    AddList("list", "Team", {OneOff("Ann", "ann@example.org")});
    for (int i = 0; i < 3; ++i) AddMail(inbox_, {.subject = "mail " + std::to_string(i)});
    RunImport();
    const json account = Account();
    EXPECT_EQ(account["contacts"].size(), 37u);
    EXPECT_EQ(account["messages"].size(), 3u);
    // Following the rule above, 40 items give a first batch of 33 and a final batch holding the
    // remaining 7.
    EXPECT_EQ(Batches(), 2) << "33 + the final 7";
    EXPECT_EQ(GetImportParams().statistics->maxBatchItems, 33);
    EXPECT_EQ(log_->LinesStartingWith("(MI): Batch Added Contact rid(").size(), 37u);
    // Every item sent gets its own record, the three mails included.
    EXPECT_EQ(ProgressRecords(), 40u);
}

TEST_F(ContactAdding, ExpiringTokensCostNoContact) {
    // Tokens run out after every second request, and each contact here brings a picture along with
    // its own add, so tokens expire while the import is still running.
    StartSim(R"("faults": {"expireTokensAfterRequests": 2})");
    for (int i = 0; i < 5; ++i)
        AddContact("c" + std::to_string(i), {{"givenName", "N" + std::to_string(i)}}, [&](PM::MessageData& m) {
            PstGen::SetContactPicture(*store_, m, "jpeg " + std::to_string(i));
            SetProp(m.props, PM::Int(PM::PR_MESSAGE_FLAGS, 0x1 | 0x10));
        });
    RunImport();
    const json account = Account();
    ASSERT_EQ(account["contacts"].size(), 5u);
    // Each contact still carries its image, so no picture upload was lost when a token ran out.
    for (const json& c : account["contacts"]) EXPECT_TRUE(c["attrs"].contains("image")) << c.dump();
    EXPECT_TRUE(progress_.errors.empty());
}

}  // namespace
}  // namespace Talvex::Testing
