// Deterministic fault injection.
#include "tests/sim/sim_fixture.h"

#include <chrono>
#include <thread>

namespace SimTest {
namespace {

// The smallest authenticated request, used as a probe that either succeeds or returns a fault.
const char* kGetInfo = "<GetInfoRequest xmlns=\"urn:talvexAccount\"/>";

// Creates a folder directly under folder 1. The name is inserted into the XML unescaped.
std::string Folder(const std::string& name) {
    return "<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder name=\"" + name +
           "\" l=\"1\"/></CreateFolderRequest>";
}

class FaultsTest : public SimFixture {};

// With a limit of 3, a token serves three calls. The fourth call and every later one get HTTP 500
// with service.AUTH_EXPIRED, and the logon itself does not use up the allowance.
TEST_F(FaultsTest, TokensExpireAfterNRequests) {
    Start(ConfigWith("\"faults\": {\"expireTokensAfterRequests\": 3}"));
    const std::string token = Login("user@example.com", "secret");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(kGetInfo, token).status, 200) << i;
    Reply expired = Call(kGetInfo, token);
    EXPECT_EQ(expired.status, 500);
    EXPECT_EQ(expired.FaultCode(), "service.AUTH_EXPIRED");
    EXPECT_EQ(Call(kGetInfo, token).FaultCode(), "service.AUTH_EXPIRED");
    // A new logon gets a fresh allowance.
    EXPECT_EQ(Call(kGetInfo, Login("user@example.com", "secret")).status, 200);
}

// The expiry time is counted from just after the logon returns.
TEST_F(FaultsTest, TokensExpireAfterNSeconds) {
    Start(ConfigWith("\"faults\": {\"expireTokensAfterSeconds\": 1}"));
    const std::string token = Login("user@example.com", "secret");
    const auto issued = std::chrono::steady_clock::now();
    Reply early = Call(kGetInfo, token);
    // On a slow machine the first call itself may come after the second.
    if (std::chrono::steady_clock::now() - issued < std::chrono::seconds(1)) {
        EXPECT_EQ(early.status, 200) << early.body;
    }
    // Waits until 1.1 s after the logon, 100 ms past the limit, so the next call is certain to
    // come late.
    std::this_thread::sleep_until(issued + std::chrono::milliseconds(1100));
    EXPECT_EQ(Call(kGetInfo, token).FaultCode(), "service.AUTH_EXPIRED");
    // The upload endpoint reports the expiry as text in its body rather than as a SOAP fault.
    EXPECT_NE(UploadRaw(token, "x")->body.find("authtoken expired"), std::string::npos);
}

// Markers are matched in message headers, including a folded continuation line, but not in the
// body. They are also matched in a contact's fileAs, a task name, a folder name and a tag name.
// Inside a batch only the marked items fail; the others still run.
TEST_F(FaultsTest, MarkedItemsFailWithTheConfiguredFault) {
    Start(ConfigWith(R"json("faults": {"failMarkers": [
      {"marker": "[BOOM]", "code": "mail.MESSAGE_TOO_BIG", "text": "message too big"},
      {"marker": "(oops)", "code": "service.FAILURE"}]})json"));
    const std::string token = Login("user@example.com", "secret");
    const std::string bad = Upload(token, "From: a@b\r\nSubject: a\r\n [BOOM] folded\r\n\r\nbody");
    const std::string good = Upload(token, "Subject: fine\r\n\r\nbody [BOOM] only in the body");
    Reply r = Call(
        "<BatchRequest xmlns=\"urn:talvex\">"
        "<AddMsgRequest xmlns=\"urn:talvexMail\" requestId=\"0\"><m aid=\"" +
            bad +
            "\" l=\"2\"/></AddMsgRequest>"
            "<AddMsgRequest xmlns=\"urn:talvexMail\" requestId=\"1\"><m aid=\"" +
            good +
            "\" l=\"2\"/></AddMsgRequest>"
            "<CreateContactRequest xmlns=\"urn:talvexMail\" requestId=\"2\"><cn><a n=\"fileAs\">Ann "
            "(oops)</a></cn></CreateContactRequest>"
            "<SetTaskRequest xmlns=\"urn:talvexMail\" requestId=\"3\"><default><m><inv name=\"[BOOM] "
            "task\"/></m></default></SetTaskRequest>"
            "</BatchRequest>",
        token);
    // Each fault in a batch carries the requestId of the item that failed.
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"0\"]//l:Code"), "mail.MESSAGE_TOO_BIG") << r.body;
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"0\"]//soap:Text"), "message too big");
    EXPECT_FALSE(r.Attr("//mail:AddMsgResponse[@requestId=\"1\"]/mail:m", "id").empty());
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"2\"]//l:Code"), "service.FAILURE");
    // The task fails on its inv name and takes the code configured for that marker.
    EXPECT_EQ(r.Text("//soap:Fault[@requestId=\"3\"]//l:Code"), "mail.MESSAGE_TOO_BIG");
    EXPECT_EQ(Call(Folder("x (oops)"), token).FaultCode(), "service.FAILURE");
    EXPECT_EQ(
        Call("<CreateTagRequest xmlns=\"urn:talvexMail\"><tag name=\"[BOOM]\"/></CreateTagRequest>", token).FaultCode(),
        "mail.MESSAGE_TOO_BIG");
    // Only the unmarked message was stored. Failed items leave nothing behind.
    const nlohmann::json box = Mailbox("user@example.com");
    EXPECT_EQ(box["messages"].size(), 1u);
    EXPECT_TRUE(box["contacts"].empty());
    EXPECT_TRUE(box["calendar"].empty());
    EXPECT_TRUE(box["tags"].empty());
}

// With every second batch failing, batches 2 and 4 fail as a whole with the configured code and no
// BatchResponse. Batches 1 and 3 go through. The logon before them does not shift which batches
// fail, so the count covers batches only.
TEST_F(FaultsTest, EveryNthBatchFailsAsAWhole) {
    Start(ConfigWith("\"faults\": {\"failBatchEvery\": 2, \"failBatchCode\": \"service.TEMPORARILY_UNAVAILABLE\"}"));
    const std::string token = Login("user@example.com", "secret");
    for (int i = 1; i <= 4; ++i) {
        Reply r = Call(
            "<BatchRequest xmlns=\"urn:talvex\"><CreateFolderRequest xmlns=\"urn:talvexMail\" requestId=\"0\">"
            "<folder name=\"f" +
                std::to_string(i) + "\" l=\"1\"/></CreateFolderRequest></BatchRequest>",
            token);
        if (i % 2 == 0) {
            EXPECT_EQ(r.status, 500) << i;
            EXPECT_EQ(r.Text("/soap:Envelope/soap:Body/soap:Fault//l:Code"), "service.TEMPORARILY_UNAVAILABLE") << i;
            EXPECT_EQ(r.Count("//l:BatchResponse"), 0);
        } else {
            EXPECT_EQ(r.status, 200) << i;
            EXPECT_EQ(r.Count("//mail:CreateFolderResponse"), 1);
        }
    }
    const nlohmann::json folders = Mailbox("user@example.com")["folders"];
    // f1 and f3 are the two newest folders, which shows that f2 and f4 were never created.
    EXPECT_EQ(folders[folders.size() - 2]["name"], "f1");
    EXPECT_EQ(folders.back()["name"], "f3");
}

// The delay also applies to the logon. Only a lower bound is checked, so a slow machine cannot
// fail the test.
TEST_F(FaultsTest, AnswersAreDelayed) {
    Start(ConfigWith("\"faults\": {\"delayMs\": 300}"));
    const auto start = std::chrono::steady_clock::now();
    Login("user@example.com", "secret");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// The logon counts as request 1, so the third request, the "three" folder, has its connection
// dropped. It gets no answer and its folder is not created. Request 4 is served normally.
TEST_F(FaultsTest, ConnectionDroppedInTheMiddleOfEveryNthRequest) {
    Start(ConfigWith("\"faults\": {\"closeRequestEvery\": 3}"));
    const std::string token = Login("user@example.com", "secret");  // request 1
    EXPECT_EQ(Call(Folder("two"), token).status, 200);              // request 2
    auto client = Client();
    auto dropped = client.Post("/service/soap/", Envelope(Folder("three"), token), "application/soap+xml");
    EXPECT_FALSE(dropped) << "answer arrived: " << (dropped ? dropped->body : "");
    EXPECT_EQ(Call(Folder("four"), token).status, 200);
    std::vector<std::string> names;
    const nlohmann::json box = Mailbox("user@example.com");
    for (auto& f : box["folders"]) names.push_back(f["name"]);
    EXPECT_EQ(std::count(names.begin(), names.end(), "three"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "four"), 1);
}

// The upload count is separate from the SOAP request count. The first upload succeeds, the second
// is cut after 100 bytes, and the third succeeds.
TEST_F(FaultsTest, ConnectionDroppedInTheMiddleOfEveryNthUpload) {
    Start(ConfigWith("\"faults\": {\"closeUploadEvery\": 2, \"closeAfterBytes\": 100}"));
    const std::string token = Login("user@example.com", "secret");
    EXPECT_FALSE(Upload(token, "first").empty());
    auto dropped = UploadRaw(token, std::string(300000, 'x'));
    EXPECT_FALSE(dropped && dropped->status == 200);
    EXPECT_FALSE(Upload(token, "third").empty());
    const nlohmann::json state = sim->State();
    // The first and third uploads remain pending because nothing has used them.
    EXPECT_EQ(state["pendingUploads"], 2);
    EXPECT_EQ(state["counters"]["upload"]["requests"], 3);
    // All three upload requests are counted, but fewer than 300000 bytes came in, which shows the
    // server stopped reading the dropped upload early.
    EXPECT_LT(state["counters"]["upload"]["bytesIn"].get<int64_t>(), 300000);
}

// The logon is request 1, so the GetInfo is request 2. It gets an HTML 500 page without a SOAP
// fault code, and request 3 succeeds again.
TEST_F(FaultsTest, EveryNthRequestGetsHttp500WithoutSoap) {
    Start(ConfigWith("\"faults\": {\"http500Every\": 2}"));
    const std::string token = Login("user@example.com", "secret");
    Reply r = Call(kGetInfo, token);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind("<html>", 0), 0u) << r.body;
    EXPECT_EQ(r.FaultCode(), "");
    EXPECT_EQ(Call(kGetInfo, token).status, 200);
}

// One kind of unreadable answer, with what the client should see and whether the request still
// took effect.
struct BadAnswerCase {
    const char* fault;
    int status;         // of the second request's answer; 0: no HTTP answer at all
    const char* type;   // its content type
    const char* start;  // how its body starts
    bool applied;       // the folder of the third request was made
};

// Answers that are not what a client can read: each hits the third request
// and leaves the others alone.
TEST_F(FaultsTest, EveryNthRequestGetsAnAnswerThatIsNotSoap) {
    // At 3, the logon and the "first" folder are requests 1 and 2, so the post for the "second"
    // folder is the one hit. Only the cut-short answer still applies the request; the other kinds
    // leave the folder uncreated.
    const BadAnswerCase cases[] = {
        {"garbageEvery", 200, "application/soap+xml; charset=utf-8", "\x1f\x8b", false},
        {"htmlEvery", 200, "text/html", "<!DOCTYPE html>", false},
        {"truncateEvery", 200, "application/soap+xml; charset=utf-8", "<soap:Envelope", true},
        {"notHttpEvery", 0, "", "", false},
    };
    for (const BadAnswerCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each pass starts the simulator again, so the request count and the mailbox begin anew.
        // That is why "third" can be created once in every pass.
        Start(ConfigWith(std::string("\"faults\": {\"") + c.fault + "\": 3}"));
        const std::string token = Login("user@example.com", "secret");  // request 1
        EXPECT_EQ(Call(Folder("first"), token).status, 200);
        auto client = Client();
        auto bad = client.Post("/service/soap/", Envelope(Folder("second"), token), "application/soap+xml");
        if (c.status == 0) {
            // Either no answer arrives or the answer has no real HTTP status.
            EXPECT_TRUE(!bad || bad->status < 100) << "an HTTP answer arrived: " << bad->body;
        } else {
            ASSERT_TRUE(bad);
            EXPECT_EQ(bad->status, c.status);
            EXPECT_EQ(bad->get_header_value("Content-Type"), c.type);
            EXPECT_EQ(bad->body.rfind(c.start, 0), 0u) << bad->body;
            // None of these answers may hold a complete SOAP envelope.
            EXPECT_EQ(bad->body.find("</soap:Envelope>"), std::string::npos) << "a whole SOAP answer";
        }
        EXPECT_EQ(Call(Folder("third"), token).status, 200);
        std::vector<std::string> names;
        const nlohmann::json box = Mailbox("user@example.com");
        for (auto& f : box["folders"]) names.push_back(f["name"]);
        EXPECT_EQ(std::count(names.begin(), names.end(), "second"), c.applied ? 1 : 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "third"), 1);
    }
}

// A request that is never answered holds its connection until the server
// stops; the others are served meanwhile.
TEST_F(FaultsTest, EveryNthRequestIsNeverAnswered) {
    // The logon is request 1, so the post below is request 2, the one that hangs.
    Start(ConfigWith("\"faults\": {\"hangEvery\": 2}"));
    const std::string token = Login("user@example.com", "secret");
    auto client = Client();
    // A 1 s read timeout keeps the test from waiting on the hung request forever.
    client.set_read_timeout(1, 0);
    auto hung = client.Post("/service/soap/", Envelope(kGetInfo, token), "application/soap+xml");
    EXPECT_FALSE(hung) << "answered: " << hung->body;
    // Request 3 is served while request 2 still holds its connection.
    EXPECT_EQ(Call(kGetInfo, token).status, 200);
    sim->Stop();  // returns although a request still waits
}

// The same configuration and the same requests give the same mailboxes.
TEST_F(FaultsTest, InjectionIsDeterministic) {
    // Combines batch failures, token expiry and a marker. Two runs with this same config must
    // produce identical mailboxes.
    const std::string config = ConfigWith(R"("faults": {"failBatchEvery": 3, "expireTokensAfterRequests": 5,
      "failMarkers": [{"marker": "X", "code": "service.FAILURE"}]})");
    auto run = [&] {
        Start(config);
        std::string token = Login("user@example.com", "secret");
        for (int i = 0; i < 12; ++i) {
            // Names at i = 0, 4 and 8 start with the marker X and fail. Every third batch fails,
            // and the token expires after five requests.
            const std::string name = (i % 4 == 0 ? "X" : "n") + std::to_string(i);
            Reply r =
                Call("<BatchRequest xmlns=\"urn:talvex\"><CreateFolderRequest xmlns=\"urn:talvexMail\" requestId=\"" +
                         std::to_string(i) + "\"><folder name=\"" + name +
                         "\" l=\"1\"/></CreateFolderRequest></BatchRequest>",
                     token);
            // Logs on again after an expiry, so the later batches can still run.
            if (r.FaultCode() == "service.AUTH_EXPIRED") token = Login("user@example.com", "secret");
        }
        nlohmann::json box = Mailbox("user@example.com");
        // Destroys the simulator before the next run starts its own.
        sim.reset();
        return box;
    };
    const nlohmann::json first = run();
    EXPECT_EQ(first, run());
    // More than the nine system folders shows that some batches succeeded. Fewer than 9 + 12 shows
    // that some failed.
    EXPECT_GT(first["folders"].size(), 9u);
    EXPECT_LT(first["folders"].size(), 21u);
}

}  // namespace
}  // namespace SimTest
