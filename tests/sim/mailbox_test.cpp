// Folders, tags, contacts and messages.
#include "tests/sim/sim_fixture.h"

#include "tools/talvex-sim/blob.h"

namespace SimTest {
namespace {

// The tag limit is set to 3, so TagsUpToTheLimit reaches it after three tags.
class MailboxTest : public SimFixture {
protected:
    void SetUp() override {
        Start(ConfigWith("\"maxTags\": 3"));
        token = Login("user@example.com", "secret");
    }
    // The attributes go in raw, so tests can leave out or break any of them.
    Reply CreateFolder(const std::string& attrs) {
        return Call("<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder " + attrs + "/></CreateFolderRequest>",
                    token);
    }
    Reply CreateTag(const std::string& name) {
        return Call(
            "<CreateTagRequest xmlns=\"urn:talvexMail\"><tag name=\"" + name + "\" color=\"2\"/></CreateTagRequest>",
            token);
    }
    Reply AddMsg(const std::string& attrs) {
        return Call("<AddMsgRequest xmlns=\"urn:talvexMail\"><m " + attrs + "/></AddMsgRequest>", token);
    }
    std::string token;
};

// The tree holds nine folders: root 1 and eight system folders under it. An empty expected view
// stands for mail folders. Ids 8, 9 and 11 to 14 are not among them.
TEST_F(MailboxTest, GetFolderAnswersTheSystemTree) {
    Reply r = Call("<GetFolderRequest xmlns=\"urn:talvexMail\"/>", token);
    ASSERT_EQ(r.status, 200) << r.body;
    // The first folder in document order is the root.
    EXPECT_EQ(r.Attr("(//mail:folder)[1]", "id"), "1");
    struct Case {
        const char* id;
        const char* name;
        const char* view;
    } cases[] = {{"2", "Inbox", ""},
                 {"3", "Trash", ""},
                 {"4", "Junk", ""},
                 {"5", "Sent", ""},
                 {"6", "Drafts", ""},
                 {"7", "Contacts", "contact"},
                 {"10", "Calendar", "appointment"},
                 {"15", "Tasks", "task"}};
    for (const Case& c : cases) {
        const std::string path = std::string("//mail:folder[@id='") + c.id + "']";
        EXPECT_EQ(r.Attr(path, "name"), c.name);
        EXPECT_EQ(r.Attr(path, "l"), "1");
        EXPECT_EQ(r.Attr(path, "view"), c.view);
    }
    EXPECT_EQ(r.Count("//mail:folder"), 9);
}

// The folder created under Projects reports Projects as its parent, sits inside it in the tree,
// and is stored with its numeric parent, view and color.
TEST_F(MailboxTest, CreatedFoldersNestInTheTree) {
    Reply a = CreateFolder("name=\"Projects\" l=\"1\"");
    const std::string id = a.Attr("//mail:folder", "id");
    ASSERT_FALSE(id.empty()) << a.body;
    Reply b = CreateFolder("name=\"Cal\" view=\"appointment\" color=\"3\" f=\"#\" l=\"" + id + "\"");
    EXPECT_EQ(b.Attr("//mail:folder", "l"), id);
    Reply tree = Call("<GetFolderRequest xmlns=\"urn:talvexMail\"/>", token);
    EXPECT_EQ(tree.Attr("//mail:folder[@name='Projects']/mail:folder", "name"), "Cal");
    EXPECT_EQ(tree.Attr("//mail:folder[@name='Cal']", "view"), "appointment");
    const nlohmann::json box = Mailbox("user@example.com");
    // back() is the newest folder, Cal.
    EXPECT_EQ(box["folders"].back()["parent"], std::stoll(id));
    EXPECT_EQ(box["folders"].back()["view"], "appointment");
    EXPECT_EQ(box["folders"].back()["color"], 3);
}

TEST_F(MailboxTest, FolderNamesAreUniquePerParentIgnoringCase) {
    ASSERT_EQ(CreateFolder("name=\"Projects\" l=\"1\"").status, 200);
    // System folders sit under the root too, so "inbox" and "Trash" collide with them.
    for (const char* name : {"projects", "PROJECTS", "inbox", "Trash"}) {
        Reply r = CreateFolder(std::string("name=\"") + name + "\" l=\"1\"");
        EXPECT_EQ(r.FaultCode(), "mail.ALREADY_EXISTS") << name;
    }
    // Non-ASCII letters compare without case too.
    ASSERT_EQ(CreateFolder("name=\"Écoles\" l=\"1\"").status, 200);
    EXPECT_EQ(CreateFolder("name=\"éCOLES\" l=\"1\"").FaultCode(), "mail.ALREADY_EXISTS");
    // The same name under another parent is another folder.
    EXPECT_EQ(CreateFolder("name=\"Projects\" l=\"2\"").status, 200);
}

// Refused names are those with a colon, slash, double quote, tab, only spaces, nothing at all, or
// 129 characters. Also refused are an unknown parent, a missing l, an unknown view and color 12.
TEST_F(MailboxTest, RefusedFolderRequests) {
    struct Case {
        std::string attrs;
        const char* code;
    } cases[] = {
        {"name=\"a:b\" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"a/b\" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"say &quot;hi&quot;\" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"tab&#9;name\" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"   \" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"\" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"" + std::string(129, 'x') + "\" l=\"1\"", "mail.INVALID_NAME"},
        {"name=\"Fine\" l=\"999\"", "mail.NO_SUCH_FOLDER"},
        {"name=\"Fine\"", "service.INVALID_REQUEST"},
        {"name=\"Fine\" l=\"1\" view=\"spreadsheet\"", "service.INVALID_REQUEST"},
        {"name=\"Fine\" l=\"1\" color=\"12\"", "service.INVALID_REQUEST"},
    };
    for (const Case& c : cases) EXPECT_EQ(CreateFolder(c.attrs).FaultCode(), c.code) << c.attrs;
    // 128 characters are accepted, so the length limit includes 128. Backslash, pipe and single
    // quote are allowed.
    EXPECT_EQ(CreateFolder("name=\"" + std::string(128, 'x') + "\" l=\"1\"").status, 200);
    EXPECT_EQ(CreateFolder("name=\"Back\\slash | pipe 'quote'\" l=\"1\"").status, 200);
}

// Tag ids start at 64 and rise by one. A duplicate in any letter case and a name with a colon are
// refused without using up a slot, so Green is still the third tag. A fourth tag is refused.
TEST_F(MailboxTest, TagsUpToTheLimit) {
    EXPECT_EQ(CreateTag("Red").Attr("//mail:tag", "id"), "64");
    EXPECT_EQ(CreateTag("Blue").Attr("//mail:tag", "id"), "65");
    EXPECT_EQ(CreateTag("red").FaultCode(), "mail.ALREADY_EXISTS");
    EXPECT_EQ(CreateTag("bad:name").FaultCode(), "mail.INVALID_NAME");
    EXPECT_EQ(CreateTag("Green").status, 200);
    Reply over = CreateTag("Yellow");
    EXPECT_EQ(over.FaultCode(), "mail.TOO_MANY_TAGS");
    Reply list = Call("<GetTagRequest xmlns=\"urn:talvexMail\"/>", token);
    EXPECT_EQ(list.Count("//mail:tag"), 3);
    EXPECT_EQ(list.Attr("(//mail:tag)[1]", "name"), "Red");
    EXPECT_EQ(list.Attr("(//mail:tag)[1]", "color"), "2");
    EXPECT_EQ(Mailbox("user@example.com")["tags"][2]["name"], "Green");
}

// The Family tag is the first tag, so it gets id 64. The picture upload is stored as the SHA-256
// of its bytes, and "&amp;" is decoded. Members become a list, while a dlist stays one plain
// attribute.
TEST_F(MailboxTest, ContactsKeepAttributesMembersAndPicture) {
    CreateTag("Family");
    const std::string picture = Upload(token, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    Reply r = Call(
        "<CreateContactRequest xmlns=\"urn:talvexMail\"><cn l=\"7\" t=\"64\">"
        "<a n=\"firstName\">Ann</a><a n=\"lastName\">Lee &amp; Co</a>"
        "<a n=\"image\" aid=\"" +
            picture + "\"/></cn></CreateContactRequest>",
        token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.Attr("//mail:cn", "id").empty());
    Reply group = Call(
        "<CreateContactRequest xmlns=\"urn:talvexMail\"><cn l=\"7\"><a n=\"fileAs\">Team</a>"
        "<m type=\"I\" value=\"a@example.com\"/><m type=\"I\" value=\"b@example.com\"/></cn></CreateContactRequest>",
        token);
    ASSERT_EQ(group.status, 200) << group.body;
    // An older server keeps a distribution list as one attribute.
    Reply oldList = Call(
        "<CreateContactRequest xmlns=\"urn:talvexMail\"><cn l=\"7\"><a n=\"dlist\">a@x.org, b@x.org</a>"
        "</cn></CreateContactRequest>",
        token);
    ASSERT_EQ(oldList.status, 200);

    const nlohmann::json contacts = Mailbox("user@example.com")["contacts"];
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0]["attrs"]["firstName"], "Ann");
    EXPECT_EQ(contacts[0]["attrs"]["lastName"], "Lee & Co");
    EXPECT_EQ(contacts[0]["attrs"]["image"], Talvex::Sim::Sha256::Of(std::string("\x89PNG\r\n\x1a\n", 8) + "pixels"));
    EXPECT_EQ(contacts[0]["tags"], nlohmann::json::array({64}));
    EXPECT_EQ(contacts[0]["folder"], 7);
    EXPECT_EQ(contacts[1]["members"], nlohmann::json::array({"a@example.com", "b@example.com"}));
    EXPECT_EQ(contacts[2]["attrs"]["dlist"], "a@x.org, b@x.org");
}

// A contact with no fields gets this exact text and code. Each case below fails on its own cause,
// and nothing is stored afterwards.
TEST_F(MailboxTest, RefusedContacts) {
    Reply empty = Call("<CreateContactRequest xmlns=\"urn:talvexMail\"><cn l=\"7\"/></CreateContactRequest>", token);
    EXPECT_EQ(empty.status, 500);
    EXPECT_EQ(empty.FaultText(), "**Error**:invalid request: contact must have fields");
    EXPECT_EQ(empty.FaultCode(), "service.INVALID_REQUEST");
    struct Case {
        std::string cn;
        const char* code;
    } cases[] = {
        {"<cn l=\"7\" t=\"99\"><a n=\"firstName\">x</a></cn>", "mail.NO_SUCH_TAG"},
        {"<cn l=\"4242\"><a n=\"firstName\">x</a></cn>", "mail.NO_SUCH_FOLDER"},
        {"<cn l=\"1\"><a n=\"firstName\">x</a></cn>", "mail.CANNOT_CONTAIN"},
        {"<cn l=\"7\"><a n=\"image\" aid=\"nope\"/></cn>", "mail.NO_SUCH_UPLOAD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call("<CreateContactRequest xmlns=\"urn:talvexMail\">" + c.cn + "</CreateContactRequest>", token)
                      .FaultCode(),
                  c.code)
            << c.cn;
    EXPECT_TRUE(Mailbox("user@example.com")["contacts"].empty());
}

TEST_F(MailboxTest, AddMsgStoresTheUploadedMime) {
    CreateTag("Red");
    const std::string mime = "From: a@example.com\r\nSubject: hello\r\n\r\nbody\r\n";
    const std::string aid = Upload(token, mime);
    // The flags string is kept as given, and the date d is kept as the same number.
    Reply r = AddMsg("aid=\"" + aid + "\" l=\"5\" d=\"1234567890123\" f=\"us\" t=\"64\"");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.Attr("//mail:m", "id");
    const nlohmann::json box = Mailbox("user@example.com");
    ASSERT_EQ(box["messages"].size(), 1u);
    const nlohmann::json& m = box["messages"][0];
    EXPECT_EQ(std::to_string(m["id"].get<int64_t>()), id);
    EXPECT_EQ(m["folder"], 5);
    EXPECT_EQ(m["flags"], "us");
    EXPECT_EQ(m["tags"], nlohmann::json::array({64}));
    EXPECT_EQ(m["date"], 1234567890123LL);
    EXPECT_EQ(m["size"], mime.size());
    EXPECT_EQ(m["sha256"], Talvex::Sim::Sha256::Of(mime));
    // The account's used size grows by the message size.
    EXPECT_EQ(box["used"], mime.size());
    // The MIME comes back only from the account that owns the message.
    EXPECT_EQ(sim->MessageMime("user@example.com", std::stoll(id)), mime);
    EXPECT_EQ(sim->MessageMime("other@example.com", std::stoll(id)), std::nullopt);
    auto client = Client();
    // The same bytes are served over HTTP at /sim/messages/<account>/<id>.eml, and an unknown id
    // or account gets 404.
    auto res = client.Get("/sim/messages/user@example.com/" + id + ".eml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, mime);
    EXPECT_EQ(client.Get("/sim/messages/user@example.com/99999.eml")->status, 404);
    EXPECT_EQ(client.Get("/sim/messages/nobody@example.com/" + id + ".eml")->status, 404);
    // A date before 1970 is kept as sent.
    EXPECT_EQ(AddMsg("aid=\"" + Upload(token, mime) + "\" l=\"2\" d=\"-11644473600001\"").status, 200);
}

// An upload can be filed only by the account that made it, and only once.
TEST_F(MailboxTest, AddMsgNeedsTheCallersOwnUnusedUpload) {
    const std::string aid = Upload(token, "Subject: x\r\n\r\ny");
    const std::string otherToken = Login("other@example.com", "secret2");
    EXPECT_EQ(
        Call("<AddMsgRequest xmlns=\"urn:talvexMail\"><m aid=\"" + aid + "\" l=\"2\"/></AddMsgRequest>", otherToken)
            .FaultCode(),
        "mail.NO_SUCH_UPLOAD");
    EXPECT_EQ(AddMsg("aid=\"" + aid + "\" l=\"2\"").status, 200);
    EXPECT_EQ(AddMsg("aid=\"" + aid + "\" l=\"2\"").FaultCode(), "mail.NO_SUCH_UPLOAD");
    // Each case from here on uses a fresh upload, so the fault comes from the other attribute and
    // not from a spent upload.
    EXPECT_EQ(AddMsg("aid=\"" + Upload(token, "x") + "\" l=\"77\"").FaultCode(), "mail.NO_SUCH_FOLDER");
    EXPECT_EQ(AddMsg("l=\"2\"").FaultCode(), "service.INVALID_REQUEST");
    // The root holds folders only.
    EXPECT_EQ(AddMsg("aid=\"" + Upload(token, "x") + "\" l=\"1\"").FaultCode(), "mail.CANNOT_CONTAIN");
    EXPECT_EQ(AddMsg("aid=\"" + Upload(token, "x") + "\" l=\"-1\"").FaultCode(), "mail.NO_SUCH_FOLDER");
    EXPECT_EQ(AddMsg("aid=\"" + Upload(token, "x") + "\" l=\"2\" d=\"yesterday\"").FaultCode(),
              "service.INVALID_REQUEST");
}

// Used 400 plus 600 reaches the quota of 1000 exactly and still fits. One more byte is refused,
// and the account still reports 1000 used.
TEST_F(MailboxTest, QuotaRefusesWhatWouldNotFit) {
    // far@other.org: quota 1000, used 400.
    const std::string farToken = Login("far@other.org", "farpw");
    auto add = [&](size_t size) {
        const std::string aid = Upload(farToken, std::string(size, 'x'));
        return Call("<AddMsgRequest xmlns=\"urn:talvexMail\"><m aid=\"" + aid + "\" l=\"2\"/></AddMsgRequest>",
                    farToken);
    };
    EXPECT_EQ(add(600).status, 200);
    Reply full = add(1);
    EXPECT_EQ(full.status, 500);
    EXPECT_EQ(full.FaultCode(), "mail.QUOTA_EXCEEDED");
    EXPECT_EQ(Mailbox("far@other.org")["messages"].size(), 1u);
    EXPECT_EQ(Call("<GetInfoRequest xmlns=\"urn:talvexAccount\"/>", farToken).Text("//account:used"), "1000");
}

}  // namespace
}  // namespace SimTest
