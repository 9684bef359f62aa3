// A 300 MB upload goes through the client without being held in memory:
// the process's peak resident size stays far below the content's size.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>

#include "core/format.h"
#include "rpc/mailbox.h"
#include "sim_process.h"

namespace Talvex::Rpc {
namespace {

// Deterministic pseudo-random content produced on the fly, hashed as it is read.
class GeneratedStream : public ByteStream {
public:
    explicit GeneratedStream(uint64_t size) : size_(size), hash_(EVP_MD_CTX_new()) { Rewind(); }
    ~GeneratedStream() override { EVP_MD_CTX_free(hash_); }
    bool Rewind() override {
        position_ = 0;
        rng_.seed(7);
        EVP_DigestInit_ex(hash_, EVP_sha256(), nullptr);
        return true;
    }
    size_t Read(char* buffer, size_t capacity) override {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, size_ - position_));
        for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(rng_() >> 24);
        EVP_DigestUpdate(hash_, buffer, n);
        position_ += n;
        return n;
    }
    std::string HexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(hash_, digest, &length);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) hex += Format("%02x", digest[i]);
        return hex;
    }

private:
    uint64_t size_;
    uint64_t position_ = 0;
    std::minstd_rand rng_;
    EVP_MD_CTX* hash_;
};

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(UploadMemory, ThreeHundredMegabytesArriveIdenticalWithSmallClientMemory) {
    auto config = Testing::BasicConfig();
    config["uploadStorage"] = "disk";
    Testing::SimProcess sim(config);
    ImportParams params;
    params.logDirectory = "/tmp";
    Mailbox mailbox(Endpoint{"127.0.0.1", sim.Port(), false, false, 60000}, params);
    ASSERT_TRUE(mailbox.Logon("user@example.com", "secret"));

    constexpr uint64_t kSize = 300ull * 1024 * 1024;
    GeneratedStream content(kSize);
    const int64_t id = mailbox.AddMessage(content, kSize, 2, "", {}, 116444736000000000ull, std::nullopt);
    // The upload read the content once from the start: the digest is of all of it.
    const std::string sha = content.HexDigest();

    const long peakKb = PeakResidentKb();
    ASSERT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 64 * 1024) << "peak resident size " << peakKb << " kB";
    RecordProperty("peak_resident_kb", static_cast<int>(peakKb));

    const nlohmann::json state = sim.State();
    for (const auto& m : state["accounts"]["user@example.com"]["messages"]) {
        if (m["id"] != id) continue;
        EXPECT_EQ(m["size"], kSize);
        EXPECT_EQ(m["sha256"], sha);
        return;
    }
    FAIL() << "message " << id << " not stored";
}

}  // namespace
}  // namespace Talvex::Rpc
