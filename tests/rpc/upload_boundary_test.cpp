#include <gtest/gtest.h>

#include <string>

#include "core/import_params.h"
#include "rpc/mailbox.h"
#include "rpc/upload.h"
#include "tools/talvex-sim/sim_server.h"

namespace Talvex::Rpc {
namespace {

// Each upload draws a fresh boundary; over a few thousand of them some end in
// "%20" or hold other percent sequences the server's HTTP library decodes in
// the header but not in the body. Every one must still be stored.
TEST(UploadsInARow, EveryBoundaryTheClientDrawsIsAccepted) {
    Sim::SimServer sim(Sim::ParseConfigText(R"({"accounts": [{"name": "user@example.com", "password": "secret"}]})"));
    sim.Start();
    ImportParams params;
    Mailbox mailbox(Endpoint{"127.0.0.1", static_cast<uint16_t>(sim.Port()), false, false, 20000}, params);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));
    const std::string item(2000, 'm');
    int failed = 0;
    constexpr int kUploads = 3000;
    for (int i = 0; i < kUploads; ++i) {
        MemoryStream content(item);
        if (!Upload(mailbox.Connection(), mailbox.Connection().Auth().authToken, content, item.size())) ++failed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(sim.State()["counters"]["upload"]["requests"].get<int64_t>(), kUploads);
}

}  // namespace
}  // namespace Talvex::Rpc
