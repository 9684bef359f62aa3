#include "core/log_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace Talvex {
namespace {

namespace fs = std::filesystem;

class LogDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = fs::temp_directory_path() / ("talvex_logdir_test_" + std::to_string(getpid()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }
    std::string Primary() const { return (parent_ / "RIDORIImportWizard").string(); }
    std::string Fallback() const { return Primary() + "-" + std::to_string(geteuid()); }
    static mode_t Mode(const std::string& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path parent_;
};

TEST_F(LogDirectoryTest, CreatesAPrivateDirectoryAndReusesIt) {
    std::string error;
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string(), &error), Primary()) << error;
    EXPECT_EQ(Mode(Primary()), 0700u);
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string()), Primary());
}

TEST_F(LogDirectoryTest, OwnDirectoryOpenToOthersIsMadePrivate) {
    fs::create_directory(Primary());
    chmod(Primary().c_str(), 0777);
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string()), Primary());
    EXPECT_EQ(Mode(Primary()), 0700u);
}

TEST_F(LogDirectoryTest, SymlinkOrFileInPlaceFallsBackToTheUidName) {
    fs::create_directory(parent_ / "elsewhere");
    fs::create_directory_symlink(parent_ / "elsewhere", Primary());
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string()), Fallback());
    EXPECT_EQ(Mode(Fallback()), 0700u);
    EXPECT_TRUE(fs::is_empty(parent_ / "elsewhere"));

    fs::remove(Primary());
    fs::remove(Fallback());
    {
        FILE* f = fopen(Primary().c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string()), Fallback());
}

TEST_F(LogDirectoryTest, AnotherUsersDirectoryIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a directory owned by another user";
    fs::create_directory(Primary());
    ASSERT_EQ(chown(Primary().c_str(), 4242, 4242), 0);
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string()), Fallback());

    // Both names taken by another user: no directory, and a reason.
    fs::remove(Fallback());
    fs::create_directory(Fallback());
    ASSERT_EQ(chown(Fallback().c_str(), 4242, 4242), 0);
    std::string error;
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string(), &error), "");
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST(TemporaryDirectory, FollowsTmpdirOnlyWhenAbsolute) {
    const char* saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(TemporaryDirectory(), "/var/tmp");
    setenv("TMPDIR", "relative", 1);
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace Talvex
