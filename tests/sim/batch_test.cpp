// BatchRequest: per-item answers in order, both request-id styles, faults of
// single items and of the whole batch.
#include "tests/sim/sim_fixture.h"

namespace SimTest {
namespace {

// Starts the simulator and keeps the ordinary user's token for the batches.
class BatchTest : public SimFixture {
protected:
    void SetUp() override {
        Start();
        token = Login("user@example.com", "secret");
    }
    // Wraps item requests in a BatchRequest in the urn:talvex namespace; an empty string gives an
    // empty batch.
    std::string Batch(const std::string& items) {
        return "<BatchRequest xmlns=\"urn:talvex\">" + items + "</BatchRequest>";
    }
    // idAttr is inserted as raw attribute text, so callers choose both requestId or id and its
    // value; folder defaults to 2.
    std::string AddMsg(const std::string& idAttr, const std::string& aid, int folder = 2) {
        return "<AddMsgRequest xmlns=\"urn:talvexMail\" " + idAttr + "><m aid=\"" + aid + "\" l=\"" +
               std::to_string(folder) + "\"/></AddMsgRequest>";
    }
    std::string token;
};

// Each style is run with three uploads, so the mailbox ends with six messages. Every answer must
// carry back the attribute name its request used and never the other one.
TEST_F(BatchTest, EachRequestIdStyleIsEchoed) {
    for (const std::string attr : {"requestId", "id"}) {
        std::string items;
        for (int i = 0; i < 3; ++i)
            items += AddMsg(attr + "=\"" + std::to_string(10 + i) + "\"",
                            Upload(token, "Subject: m" + std::to_string(i) + "\r\n\r\n."));
        Reply r = Call(Batch(items), token);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Count("/soap:Envelope/soap:Body/l:BatchResponse/mail:AddMsgResponse"), 3);
        for (int i = 0; i < 3; ++i) {
            const std::string path = "//mail:AddMsgResponse[@" + attr + "=\"" + std::to_string(10 + i) + "\"]//mail:m";
            EXPECT_FALSE(r.Attr(path, "id").empty()) << attr << " " << i << r.body;
        }
        const std::string other = attr == "id" ? "requestId" : "id";
        EXPECT_EQ(r.Count("//mail:AddMsgResponse[@" + other + "]"), 0) << attr;
    }
    EXPECT_EQ(Mailbox("user@example.com")["messages"].size(), 6u);
}

// Eight items in one batch. Items 0, 3, 4 and 7 succeed, while 1 names a missing upload, 2 is a
// contact with no fields, 5 is an unknown request and 6 targets folder 999. Only the messages of 0
// and 7 and the contact of 3 are stored.
TEST_F(BatchTest, MixedSuccessesAndFaultsInOrder) {
    const std::string good1 = Upload(token, "Subject: one\r\n\r\n1");
    const std::string good2 = Upload(token, "Subject: two\r\n\r\n2");
    const std::string items =
        AddMsg("requestId=\"0\"", good1) + AddMsg("requestId=\"1\"", "no-such-upload") +
        "<CreateContactRequest xmlns=\"urn:talvexMail\" requestId=\"2\"><cn l=\"7\"/></CreateContactRequest>" +
        "<CreateContactRequest xmlns=\"urn:talvexMail\" requestId=\"3\"><cn l=\"7\"><a "
        "n=\"firstName\">Ann</a></cn></CreateContactRequest>" +
        "<SetTaskRequest xmlns=\"urn:talvexMail\" requestId=\"4\" l=\"15\"><default><m><inv "
        "name=\"t\"/></m></default></SetTaskRequest>" +
        "<NoSuchRequest xmlns=\"urn:talvexMail\" requestId=\"5\"/>" + AddMsg("requestId=\"6\"", good2, 999) +
        AddMsg("requestId=\"7\"", good2);
    Reply r = Call(Batch(items), token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.Attr("//mail:AddMsgResponse[@requestId=\"0\"]//mail:m", "id").empty());
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"1\"]//l:Code"), "mail.NO_SUCH_UPLOAD");
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"2\"]//soap:Text"),
              "**Error**:invalid request: contact must have fields");
    EXPECT_FALSE(r.Attr("//mail:CreateContactResponse[@requestId=\"3\"]//mail:cn", "id").empty());
    EXPECT_FALSE(r.Attr("//mail:SetTaskResponse[@requestId=\"4\"]//mail:default", "id").empty());
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"5\"]//l:Code"), "service.UNKNOWN_DOCUMENT");
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"6\"]//l:Code"), "mail.NO_SUCH_FOLDER");
    // Item 6 failed before taking the upload, so item 7 may still use it.
    EXPECT_FALSE(r.Attr("//mail:AddMsgResponse[@requestId=\"7\"]//mail:m", "id").empty());
    // Answers follow the order of the requests.
    std::vector<std::string> order;
    // XPath positions start at 1, so 1 to 8 read the eight answers in document order.
    for (int i = 1; i <= 8; ++i) {
        const std::string path = "(/soap:Envelope/soap:Body/l:BatchResponse/*)[" + std::to_string(i) + "]";
        order.push_back(r.Attr(path, "requestId"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    // Item faults sit inside BatchResponse, so the body carries no top-level fault.
    EXPECT_EQ(r.Count("/soap:Envelope/soap:Body/soap:Fault"), 0);
    const nlohmann::json box = Mailbox("user@example.com");
    EXPECT_EQ(box["messages"].size(), 2u);
    EXPECT_EQ(box["contacts"].size(), 1u);
}

// Authentication and the session-header account are checked for the batch as a whole: a missing
// token or a denied account gives one fault for the batch instead of item answers.
TEST_F(BatchTest, WholeBatchFaultsWithoutValidSession) {
    const std::string items = "<GetTagRequest xmlns=\"urn:talvexMail\" requestId=\"0\"/>";
    Reply none = Call(Batch(items), "");
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.FaultCode(), "service.AUTH_REQUIRED");
    Reply denied = Call(Batch(items), token, "other@example.com");
    EXPECT_EQ(denied.Text("/soap:Envelope/soap:Body/soap:Fault//l:Code"), "service.PERM_DENIED");
}

// A batch nested in a batch is refused as that item's fault. onerror="stop" ends the batch at the
// first failing item, so the GetTag after it gets no answer.
TEST_F(BatchTest, NestedBatchAndStopOnError) {
    Reply nested = Call(Batch("<BatchRequest xmlns=\"urn:talvex\" requestId=\"0\"/>"), token);
    EXPECT_EQ(nested.Text("//soap:Fault[@requestId=\"0\"]//l:Code"), "service.INVALID_REQUEST");
    Reply stopped = Call("<BatchRequest xmlns=\"urn:talvex\" onerror=\"stop\">" + AddMsg("requestId=\"0\"", "missing") +
                             "<GetTagRequest xmlns=\"urn:talvexMail\" requestId=\"1\"/></BatchRequest>",
                         token);
    EXPECT_EQ(stopped.Count("//soap:Fault[@requestId=\"0\"]"), 1);
    EXPECT_EQ(stopped.Count("//mail:GetTagResponse"), 0);
}

// Counters are kept per endpoint: two empty batches on the user endpoint and one on the
// administrator endpoint count separately, and the byte counters grow with traffic.
TEST_F(BatchTest, BatchesAreCountedPerEndpoint) {
    Call(Batch(""), token);
    Call(Batch(""), token);
    const std::string admin = Login("admin@example.com", "adminpw", true);
    Call(Batch(""), admin, "user@example.com", true);
    const nlohmann::json counters = sim->State()["counters"];
    EXPECT_EQ(counters["soap"]["batches"], 2);
    EXPECT_EQ(counters["admin"]["batches"], 1);
    EXPECT_EQ(counters["soap"]["requests"], 3);  // logon and two batches
    EXPECT_GT(counters["soap"]["bytesIn"].get<int64_t>(), 0);
    EXPECT_GT(counters["soap"]["bytesOut"].get<int64_t>(), 0);
}

}  // namespace
}  // namespace SimTest
