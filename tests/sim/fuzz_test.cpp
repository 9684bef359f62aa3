// Random, truncated and oversized input: answered with a fault or an HTTP
// error, never a crash. Bounded by case count.
#include "tests/sim/sim_fixture.h"

#include <random>

namespace SimTest {
namespace {

// Every test starts with a 200000-byte SOAP limit and a logged-in user.
class FuzzTest : public SimFixture {
protected:
    void SetUp() override {
        Start(ConfigWith("\"maxSoapBytes\": 200000"));
        token = Login("user@example.com", "secret");
    }
    // The server still answers a well-formed request correctly.
    void ExpectAlive() {
        Reply r = Call("<GetInfoRequest xmlns=\"urn:talvexAccount\"/>", token);
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.Text("//account:name"), "user@example.com");
    }
    std::string token;
};

// Three valid envelopes to mutate. The first is a batch with a message and a contact. The second
// is an appointment with a time zone, recurrence and an alarm. The third is a folder creation that
// passes a target account.
std::vector<std::string> SoapSeeds(const std::string& token) {
    return {
        Envelope("<BatchRequest xmlns=\"urn:talvex\"><AddMsgRequest xmlns=\"urn:talvexMail\" requestId=\"0\"><m "
                 "aid=\"x\" l=\"2\" "
                 "d=\"1\" f=\"u\" t=\"64\"/></AddMsgRequest><CreateContactRequest xmlns=\"urn:talvexMail\" "
                 "id=\"1\"><cn l=\"7\">"
                 "<a n=\"firstName\">A</a><m type=\"I\" value=\"v\"/></cn></CreateContactRequest></BatchRequest>",
                 token),
        Envelope("<SetAppointmentRequest xmlns=\"urn:talvexMail\" l=\"10\"><default ptst=\"AC\"><m><tz id=\"Z\" "
                 "stdoff=\"60\" "
                 "dayoff=\"120\"><standard week=\"-1\" wkday=\"1\" mon=\"10\"/><daylight week=\"-1\" wkday=\"1\" "
                 "mon=\"3\"/></tz>"
                 "<inv fb=\"B\" uid=\"u\"><s d=\"20240101T100000\" tz=\"Z\"/><recur><add><rule freq=\"DAI\"><interval "
                 "ival=\"1\"/>"
                 "<until d=\"20240201\"/></rule></add></recur><alarm action=\"DISPLAY\"><trigger><rel "
                 "m=\"5\"/></trigger></alarm>"
                 "</inv></m></default></SetAppointmentRequest>",
                 token),
        Envelope("<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder name=\"F\" view=\"contact\" "
                 "l=\"1\"/></CreateFolderRequest>",
                 token, "user@example.com"),
    };
}

// The fixed seed gives the same 300 mutations on every run. Because 4 and 2 share a factor,
// mutations 0 and 2 always go to the admin endpoint, and mutations 1 and 3 always go to the user
// endpoint.
TEST_F(FuzzTest, RandomAndTruncatedSoapBodies) {
    std::mt19937 rng(20240601);
    const auto seeds = SoapSeeds(token);
    auto client = Client();
    for (int round = 0; round < 300; ++round) {
        std::string doc = seeds[round % seeds.size()];
        switch (round % 4) {
        // Cuts the text to a random shorter length, which may be zero.
        case 0: doc.resize(rng() % doc.size()); break;
        case 1:
            // Overwrites four random positions with random bytes.
            for (int k = 0; k < 4; ++k) doc[rng() % doc.size()] = static_cast<char>(rng() % 256);
            break;
        // Inserts a run of 1 to 40 copies of one random byte.
        case 2: doc.insert(rng() % doc.size(), std::string(1 + rng() % 40, static_cast<char>(rng() % 256))); break;
        case 3: {
            // Replaces the whole text with up to 1999 random bytes, which may leave it empty.
            doc.assign(rng() % 2000, '\0');
            for (char& c : doc) c = static_cast<char>(rng() % 256);
        }
        }
        auto res = client.Post(round % 2 ? "/service/soap/" : "/service/admin/soap/", doc, "application/soap+xml");
        ASSERT_TRUE(res) << "round " << round;
        // Only 200 or 500 may come back, and any 500 must carry a SOAP fault code.
        ASSERT_TRUE(res->status == 200 || res->status == 500) << round;
        if (res->status == 500) {
            Reply r(res->status, res->body);
            EXPECT_FALSE(r.FaultCode().empty()) << round << ": " << res->body;
        }
    }
    ExpectAlive();
}

// Cuts the upload, changes one byte, or inserts a boundary-like "\r\n--". The content already
// holds a "--not-it" line that is not the real boundary.
TEST_F(FuzzTest, RandomAndTruncatedUploads) {
    std::mt19937 rng(7);
    auto client = Client();
    const std::string body = MultipartBody(kClientBoundary, "Subject: s\r\n\r\ncontent\r\n--not-it\r\n");
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        std::string doc = body;
        if (round % 3 == 0) doc.resize(rng() % doc.size());
        else if (round % 3 == 1) doc[rng() % doc.size()] = static_cast<char>(rng() % 256);
        else doc.insert(rng() % doc.size(), "\r\n--");
        auto res = client.Post("/service/upload?fmt=raw", {{"Cookie", "TX_AUTH_TOKEN=" + token}}, doc,
                               std::string("multipart/form-data; boundary=") + kClientBoundary);
        ASSERT_TRUE(res) << round;
        // A broken upload must be refused with 400, never with another status.
        ASSERT_TRUE(res->status == 200 || res->status == 400) << round << " " << res->status;
        accepted += res->status == 200;
    }
    // The bounds show that some mutations leave a readable upload and some do not.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 300);
    ExpectAlive();
}

// A 100000-byte header is refused or its connection closed. A 300000-byte body is over the 200000
// limit and gets 413. A GET is refused. An empty SOAP post gets a fault. An upload without a
// cookie gets 401. A multipart body sent to SOAP gets PARSE_ERROR.
TEST_F(FuzzTest, HugeHeadersAndBodiesAndOddMethods) {
    {
        auto client = Client();
        auto res = client.Post("/service/soap/", {{"X-Huge", std::string(100000, 'h')}}, Envelope("<x/>"),
                               "application/soap+xml");
        EXPECT_TRUE(!res || res->status >= 400);
    }
    {
        auto client = Client();
        auto res = client.Post("/service/soap/", std::string(300000, '<'), "application/soap+xml");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 413);
    }
    {
        auto client = Client();
        auto res = client.Get("/service/soap/");
        ASSERT_TRUE(res);
        EXPECT_GE(res->status, 400);
        EXPECT_EQ(client.Post("/service/soap/", "", "application/soap+xml")->status, 500);
        EXPECT_EQ(client.Post("/service/upload?fmt=raw", "", "multipart/form-data; boundary=x")->status, 401);
        auto multipartSoap = client.Post("/service/soap/", MultipartBody("x", "y"), "multipart/form-data; boundary=x");
        ASSERT_TRUE(multipartSoap);
        EXPECT_EQ(Reply(multipartSoap->status, multipartSoap->body).FaultCode(), "service.PARSE_ERROR");
    }
    ExpectAlive();
}

}  // namespace
}  // namespace SimTest
