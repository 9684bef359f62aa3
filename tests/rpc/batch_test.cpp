#include <gtest/gtest.h>

#include "core/catalog.h"
#include "core/exceptions.h"
#include "rpc/batch_request.h"
#include "rpc/mailbox.h"
#include "rpc/server_version.h"
#include "platform/xml/node.h"

#include <cstring>

namespace Talvex::Rpc {
namespace {

TEST(ServerVersion, PartsAndRequestIdStyle) {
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
                EXPECT_FALSE(Xml::GetAttribute(item, strcmp(attribute, "id") ? "id" : "requestId").has_value());
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3"}));
    }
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
    MessageCatalog::Set({});
    const Response answer(kBatchAnswer, false);
    const char* v8 = "8.0.5";
    EXPECT_TRUE(HasFaults(answer));
    EXPECT_EQ(BatchItemResult(answer, 0, ItemKind::Message, v8), 300u);  // low 32 bits
    EXPECT_EQ(BatchItemResult(answer, 2, ItemKind::Contact, v8), 301u);
    EXPECT_EQ(BatchItemResult(answer, 3, ItemKind::Appointment, v8), 302u);
    EXPECT_EQ(BatchItemResult(answer, 4, ItemKind::Task, "4.5"), 303u);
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
    EXPECT_FALSE(HasFaults(Response(
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body/></soap:Envelope>", false)));
}

}  // namespace
}  // namespace Talvex::Rpc
