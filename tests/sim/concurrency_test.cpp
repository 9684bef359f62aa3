// Several clients at once.
#include "tests/sim/sim_fixture.h"

#include "tools/talvex-sim/blob.h"

#include <set>
#include <thread>

namespace SimTest {
namespace {

// Adds nothing to SimFixture, so each test gets the fixture's own start-up and helpers under its
// own suite name.
class ConcurrencyTest : public SimFixture {};

TEST_F(ConcurrencyTest, EightClientsAtOnceAreEachServedCompletely) {
    Start(ConfigWith("\"uploadStorage\": \"disk\""));
    constexpr int kClients = 8, kItems = 12;
    const std::string admin = Login("admin@example.com", "adminpw", true);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counters need no lock. The threads are joined
    // before the vector is read.
    std::vector<int> failures(kClients, 0);
    for (int c = 0; c < kClients; ++c) {
        // Captures the shared token, the counters and the constants by reference. It captures c by
        // value because the loop variable changes while the threads still run.
        threads.emplace_back([&, c] {
            // Half the clients log on themselves, half act through the administrator.
            const bool viaAdmin = c % 2 == 1;
            const std::string token = viaAdmin ? admin : Login("user@example.com", "secret");
            const std::string target = viaAdmin ? "other@example.com" : "";
            Reply folder = Call("<CreateFolderRequest xmlns=\"urn:talvexMail\"><folder name=\"client" +
                                    std::to_string(c) + "\" l=\"1\"/></CreateFolderRequest>",
                                token, target, viaAdmin);
            const std::string fid = folder.Attr("//mail:folder", "id");
            if (fid.empty()) ++failures[c];
            std::string items;
            for (int i = 0; i < kItems; ++i) {
                // Each upload uses a fresh client, so the threads share no connection.
                auto client = Client();
                auto res = client.Post(
                    "/service/upload?fmt=raw",
                    {{"Cookie", std::string(viaAdmin ? "TX_ADMIN_AUTH_TOKEN=" : "TX_AUTH_TOKEN=") + token}},
                    MultipartBody(kClientBoundary, "Subject: c" + std::to_string(c) + " i" + std::to_string(i) +
                                                       "\r\n\r\n" + std::string(5000 + i, 'a' + c)),
                    std::string("multipart/form-data; boundary=") + kClientBoundary);
                if (!res || res->status != 200) {
                    ++failures[c];
                    continue;
                }
                // Keeps what lies between the first 12 characters and the last one of the upload
                // answer, and uses it as the upload id.
                const std::string aid = res->body.substr(12, res->body.size() - 13);
                // The requestId is the item number, so each entry in the batch can be told apart.
                // If folder creation failed, fid is empty and that failure has already been
                // counted.
                items += "<AddMsgRequest xmlns=\"urn:talvexMail\" requestId=\"" + std::to_string(i) + "\"><m aid=\"" +
                         aid + "\" l=\"" + fid + "\"/></AddMsgRequest>";
            }
            Reply batch =
                Call("<BatchRequest xmlns=\"urn:talvex\">" + items + "</BatchRequest>", token, target, viaAdmin);
            // Any batch that files fewer than all twelve items counts as one more failure for this
            // client.
            if (batch.Count("//mail:AddMsgResponse/mail:m") != kItems) ++failures[c];
        });
    }
    for (auto& t : threads) t.join();
    // Comparing the whole vector shows in the failure message which clients failed.
    EXPECT_EQ(failures, std::vector<int>(kClients, 0));

    const nlohmann::json state = sim->State();
    for (const char* account : {"user@example.com", "other@example.com"}) {
        const nlohmann::json& box = state["accounts"][account];
        // Four clients per account times twelve items gives 48 messages per mailbox.
        EXPECT_EQ(box["messages"].size(), static_cast<size_t>(kClients / 2 * kItems)) << account;
        std::set<int64_t> ids;
        for (auto& m : box["messages"]) ids.insert(m["id"].get<int64_t>());
        // The set drops repeated ids, so equal sizes prove that no two messages share an id.
        EXPECT_EQ(ids.size(), box["messages"].size()) << "item ids must be unique";
    }
    // Each client's messages landed in its own folder with its own content.
    for (int c = 0; c < kClients; ++c) {
        const nlohmann::json& box = state["accounts"][c % 2 ? "other@example.com" : "user@example.com"];
        // If the folder is missing, fid stays -1. No message then matches it, and the empty stored
        // set fails the comparison.
        int64_t fid = -1;
        for (auto& f : box["folders"])
            if (f["name"] == "client" + std::to_string(c)) fid = f["id"];
        std::set<std::string> expected, stored;
        // Rebuilds exactly the bodies the client uploaded, so the test can compare them by SHA-256
        // with what was stored.
        for (int i = 0; i < kItems; ++i)
            expected.insert(Talvex::Sim::Sha256::Of("Subject: c" + std::to_string(c) + " i" + std::to_string(i) +
                                                    "\r\n\r\n" + std::string(5000 + i, 'a' + c)));
        for (auto& m : box["messages"])
            if (m["folder"] == fid) stored.insert(m["sha256"].get<std::string>());
        EXPECT_EQ(stored, expected) << "client " << c;
    }
    // Every upload was used by an AddMsg, so none may be left waiting.
    EXPECT_EQ(state["pendingUploads"], 0);
}

}  // namespace
}  // namespace SimTest
