/*
 * Tests the parts of batch requests that depend on the server version, and the readers of batch
 * answers. ParseServerVersion and RequestIdAttribute decide whether items carry a requestId or an
 * id attribute. A Mailbox numbers items across batches in that style, and BatchItemResult and
 * BatchAnswer read each item's server id, fault or missing-id error. The last test compares the
 * indexed BatchAnswer with a reference reading written as XPath queries, on the fixed answers and
 * on hundreds of damaged copies.
 */
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "platform/xml/node.h"
#include "rpc/batch_request.h"
#include "rpc/mailbox.h"
#include "rpc/server_version.h"

#include <cstring>
#include <random>

namespace Talvex::Rpc {
namespace {

TEST(ServerVersion, PartsAndRequestIdStyle) {
    // Anything after an underscore is ignored, and missing or unreadable parts are 0. In these
    // cases, majors 5, 7, 8 and 10 use requestId, while 4 and unparsable text use id.
    struct Case {
        const char* text;
        int major, minor, micro;
        const char* attribute;
    } cases[] = {
        {"8.0.5_GA_5839", 8, 0, 5, "requestId"},
        {"7.2.0_GA", 7, 2, 0, "requestId"},
        {"5.0", 5, 0, 0, "requestId"},
        {"4.5.11", 4, 5, 11, "id"},
        {"", 0, 0, 0, "id"},
        {"garbage", 0, 0, 0, "id"},
        {"10", 10, 0, 0, "requestId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ServerVersion v = ParseServerVersion(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.micro, c.micro);
        EXPECT_STREQ(RequestIdAttribute(c.text), c.attribute);
    }
}

// Items appended in two batches carry consecutive ids in the style of the
// server version; a batch executed without one throws.
TEST(Batch, IdsRunAcrossBatchesInTheServersStyle) {
    for (const char* version : {"4.5.11", "8.0.5_GA"}) {
        SCOPED_TRACE(version);
        ImportParams params;
        params.serverVersion = version;
        // The params mirror what ApplyAccountInfo would fill in for this version.
        params.serverMajorAbove7 = ParseServerVersion(version).major > 7;
        Mailbox mailbox(Endpoint{"127.0.0.1", 9}, params);
        std::vector<std::string> seen;
        for (int batch = 0; batch < 2; ++batch) {
            mailbox.BeginBatch();
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(mailbox.CreateContact(7, {{"firstName", "A"}}, {}, std::nullopt), batch * 2 + i);
            auto items = mailbox.CurrentBatch()->Query().Select("//mail:CreateContactRequest");
            ASSERT_EQ(items->size(), 2u);
            for (xmlNodePtr item : *items) {
                const char* attribute = RequestIdAttribute(version);
                seen.push_back(Xml::GetAttribute(item, attribute).value_or("?"));
                // Only the version's attribute is written; the other one is absent.
                EXPECT_FALSE(Xml::GetAttribute(item, strcmp(attribute, "id") ? "id" : "requestId").has_value());
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3"}));
    }
    // A fresh mailbox has no batch begun, so ExecuteBatch throws.
    ImportParams params;
    Mailbox mailbox(Endpoint{"127.0.0.1", 9}, params);
    try {
        mailbox.ExecuteBatch(std::nullopt);
        FAIL();
    } catch (const TalvexException& e) {
        EXPECT_EQ(e.Message(), "no batch request exists");
        EXPECT_EQ(e.Code(), "ExecuteBatchRequest failed");
    }
}

// The message id 4294967596 is 2^32 + 300. The task's response uses the old id attribute, so it is
// found only under an id-style version.
const char* kBatchAnswer =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
    "<BatchResponse xmlns=\"urn:talvex\">"
    "<AddMsgResponse xmlns=\"urn:talvexMail\" requestId=\"0\"><m id=\"4294967596\"/></AddMsgResponse>"
    "<soap:Fault requestId=\"1\"><soap:Reason><soap:Text>quota exceeded</soap:Text></soap:Reason>"
    "<soap:Detail><Error xmlns=\"urn:talvex\"><Code>mail.QUOTA_EXCEEDED</Code></Error></soap:Detail></soap:Fault>"
    "<CreateContactResponse xmlns=\"urn:talvexMail\" requestId=\"2\"><cn id=\"301\"/></CreateContactResponse>"
    "<SetAppointmentResponse xmlns=\"urn:talvexMail\" requestId=\"3\"><default id=\"302\"/></SetAppointmentResponse>"
    "<SetTaskResponse xmlns=\"urn:talvexMail\" id=\"4\"><default id=\"303\"/></SetTaskResponse>"
    "</BatchResponse></soap:Body></soap:Envelope>";

TEST(Batch, EachItemGetsItsOwnResultFaultOrMissingError) {
    // With an empty catalog, the messages checked below are the plain keys, such as
    // ERR_NO_MSGID_RETURNED.
    MessageCatalog::Set({});
    const Response answer(kBatchAnswer, false);
    const char* v8 = "8.0.5";
    EXPECT_TRUE(HasFaults(answer));
    EXPECT_EQ(BatchItemResult(answer, 0, ItemKind::Message, v8), 300u);  // low 32 bits
    EXPECT_EQ(BatchItemResult(answer, 2, ItemKind::Contact, v8), 301u);
    EXPECT_EQ(BatchItemResult(answer, 3, ItemKind::Appointment, v8), 302u);
    EXPECT_EQ(BatchItemResult(answer, 4, ItemKind::Task, "4.5"), 303u);
    // Id 1 returns the batch fault's text and code, and id 9 has no response. Id 0 holds a
    // message, not a contact, so a contact read misses it. Id 4 in requestId style doesn't match
    // the task's id attribute.
    struct Failing {
        uint64_t id;
        ItemKind kind;
        const char* version;
        const char* message;
        const char* code;
    } failing[] = {
        {1, ItemKind::Message, v8, "quota exceeded", "mail.QUOTA_EXCEEDED"},
        {9, ItemKind::Message, v8, "ERR_NO_MSGID_RETURNED", "message not added"},
        {0, ItemKind::Contact, v8, "ERR_NO_CONTACT_ID_RETURNED", "contact_id_not_returned"},
        {4, ItemKind::Task, v8, "ERR_NO_MSGID_RETURNED", "message not added"},  // wrong id style
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.id);
        try {
            BatchItemResult(answer, f.id, f.kind, f.version);
            FAIL();
        } catch (const TalvexException& e) {
            EXPECT_EQ(e.Message(), f.message);
            EXPECT_EQ(e.Code(), f.code);
        }
    }
    // An answer with an empty body reports no faults.
    EXPECT_FALSE(HasFaults(Response(
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body/></soap:Envelope>", false)));
}

// What the answer says of one item, read with the XPath expressions that
// define it: the server id, the item's fault, or the missing-id error.
std::string ByXPath(const Response& r, uint64_t id, ItemKind kind, const char* version) {
    struct Names {
        const char* response;
        const char* idNode;
    };
    // Any kind not listed is read as a message.
    const Names names = kind == ItemKind::Contact       ? Names{"CreateContactResponse", "cn"}
                        : kind == ItemKind::Appointment ? Names{"SetAppointmentResponse", "default"}
                        : kind == ItemKind::Task        ? Names{"SetTaskResponse", "default"}
                                                        : Names{"AddMsgResponse", "m"};
    const char* attribute = RequestIdAttribute(version);
    const std::string key = std::to_string(id);
    // The id element may be nested at any depth under the matching response.
    if (auto serverId = ParseId(r.Attribute(
            std::string("//mail:") + names.response + "[@" + attribute + "=\"" + key + "\"]//mail:" + names.idNode,
            "id")))
        return "id " + std::to_string(static_cast<uint32_t>(static_cast<uint64_t>(*serverId)));
    const std::string fault = std::string("//soap:Fault[@") + attribute + "=\"" + key + "\"]";
    auto text = r.Text(fault + "//soap:Text");
    auto code = r.Text(fault + "//l:Code");
    // A fault needs both a text and a code to count; otherwise the item reads as missing.
    if (text && code) return "fault " + *text + "|" + *code;
    return "missing";
}

// The two missing-id codes become "missing" so the result matches ByXPath's, and every other
// exception is reported with its message and code.
std::string ByIndex(const BatchAnswer& answer, uint64_t id, ItemKind kind) {
    try {
        return "id " + std::to_string(answer.ItemResult(id, kind));
    } catch (const TalvexException& e) {
        if (e.Code() == "message not added" || e.Code() == "contact_id_not_returned") return "missing";
        return "fault " + e.Message() + "|" + e.Code();
    }
}

// The answer is indexed once per batch instead of queried per item; on every
// answer, well-formed or mangled, both readings must agree.
TEST(Batch, IndexedAnswerReadsLikeTheItemQueries) {
    MessageCatalog::Set({});
    std::vector<std::string> answers = {
        kBatchAnswer,
        // Nested and repeated request ids, an id element without its id, a
        // fault without a code, items in a foreign namespace.
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><BatchResponse "
        "xmlns=\"urn:talvex\"><AddMsgResponse xmlns=\"urn:talvexMail\" requestId=\"0\"><x><m/></x>"
        "<AddMsgResponse requestId=\"0\"><m id=\"7\"/></AddMsgResponse><m id=\"8\"/></AddMsgResponse>"
        "<AddMsgResponse xmlns=\"urn:talvexMail\" requestId=\"1\"><m id=\"9\"/></AddMsgResponse>"
        "<AddMsgResponse xmlns=\"urn:talvexMail\" requestId=\"1\"><m id=\"10\"/></AddMsgResponse>"
        "<AddMsgResponse xmlns=\"urn:other\" requestId=\"2\"><m id=\"11\"/></AddMsgResponse>"
        "<soap:Fault requestId=\"2\"><soap:Reason><soap:Text>no code</soap:Text></soap:Reason></soap:Fault>"
        "<soap:Fault id=\"3\"><soap:Reason><soap:Text>old <b>style</b></soap:Text></soap:Reason><soap:Detail>"
        "<Error xmlns=\"urn:talvex\"><Code>mail.OLD</Code></Error></soap:Detail></soap:Fault>"
        "<CreateContactResponse xmlns=\"urn:talvexMail\" id=\"3\" requestId=\"3\"><cn id=\"-5\"/>"
        "</CreateContactResponse></BatchResponse></soap:Body></soap:Envelope>",
    };
    std::mt19937 rng(77);
    // 400 damaged copies alternate between the two answers. Every third copy is cut short, and the
    // rest get three bytes replaced with markup characters, digits or m, which keeps them close to
    // valid XML.
    for (int i = 0; i < 400; ++i) {
        std::string s = answers[i % 2];
        if (i % 3 == 0) s.resize(rng() % (s.size() + 1));
        else
            for (int k = 0; k < 3; ++k) s[rng() % s.size()] = "<>\"=/ 0123m"[rng() % 11];
        answers.push_back(s);
    }
    for (const std::string& text : answers) {
        const Response r(text, false);
        for (const char* version : {"8.0.5", "4.5"}) {
            // Each answer is indexed once per version, and every kind and every id from 0 to 4
            // must read the same both ways.
            const BatchAnswer indexed(r, version);
            for (ItemKind kind : {ItemKind::Message, ItemKind::Contact, ItemKind::Appointment, ItemKind::Task})
                for (uint64_t id = 0; id < 5; ++id)
                    ASSERT_EQ(ByIndex(indexed, id, kind), ByXPath(r, id, kind, version)) << text << " id " << id;
        }
    }
}

}  // namespace
}  // namespace Talvex::Rpc
