/*
 * Tests where the program keeps its logs and progress files on disk. PrepareLogDirectoryIn makes a
 * private talvex directory under a given parent. When that name is a symlink, a file or another
 * user's directory, it falls back to the name suffixed with the effective uid. PrepareLogDirectory
 * does the same under the state home and moves old progress files out of the temporary directory.
 * StateHome and TemporaryDirectory pick their base paths from the environment, and tests that
 * change the environment restore it through ScopedEnvironment.
 */
#include "core/log_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tests/support/temp_dir.h"

namespace Talvex {
namespace {

namespace fs = std::filesystem;

class LogDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parent name carries the process id, so concurrent test processes neither share nor
        // remove each other's directory.
        parent_ = fs::temp_directory_path() / ("talvex_logdir_test_" + std::to_string(getpid()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }
    std::string Primary() const { return (parent_ / "talvex").string(); }
    std::string Fallback() const { return Primary() + "-" + std::to_string(geteuid()); }
    // lstat reports a symbolic link itself rather than its target. The mask keeps all permission
    // bits, setuid, setgid and sticky included, so 0700 means exactly owner-only.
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
    // A second call on the existing private directory returns the same path instead of falling
    // back.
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
    // Nothing was created through the link: the fallback is made beside it, and the linked
    // directory stays empty.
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
    // Changing the owner to another uid works only as root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a directory owned by another user";
    fs::create_directory(Primary());
    ASSERT_EQ(chown(Primary().c_str(), 4242, 4242), 0);
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string()), Fallback());

    // Both names taken by another user: no directory, and a reason.
    fs::remove(Fallback());
    fs::create_directory(Fallback());
    ASSERT_EQ(chown(Fallback().c_str(), 4242, 4242), 0);
    std::string error;
    // With both names owned by someone else there is nowhere to log, so the result is empty and
    // error explains why.
    EXPECT_EQ(PrepareLogDirectoryIn(parent_.string(), &error), "");
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

// Sets environment variables for one test and puts them back.
class ScopedEnvironment {
public:
    void Set(const char* name, const char* value) {
        // Only the first Set of a name saves the old value, so after several Sets the destructor
        // restores what was there before the test; nullopt records that the variable was unset,
        // and the destructor then unsets it.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(StateHome, FollowsXdgStateHomeWhenAbsoluteElseHome) {
    ScopedEnvironment env;
    env.Set("XDG_STATE_HOME", "/srv/state/");
    // An absolute XDG_STATE_HOME is used with its trailing slash dropped; a relative one is
    // ignored like an unset one, giving HOME plus /.local/state.
    EXPECT_EQ(StateHome(), "/srv/state");
    env.Set("XDG_STATE_HOME", "relative/state");
    env.Set("HOME", "/home/alice");
    EXPECT_EQ(StateHome(), "/home/alice/.local/state");
    env.Set("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(StateHome(), "/home/alice/.local/state");
}

class StateDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the state home and the temporary directory point inside the per-test root, so the
        // real ones are never touched.
        env_.Set("XDG_STATE_HOME", (root_.Path() + "/home/.local/state").c_str());
        env_.Set("TMPDIR", (root_.Path() + "/tmp").c_str());
        fs::create_directory(root_.Path() + "/home");
        fs::create_directory(root_.Path() + "/tmp");
    }
    std::string State() const { return root_.Path() + "/home/.local/state/talvex"; }
    // The old location that PrepareLogDirectory moves progress files out of.
    std::string Old() const { return root_.Path() + "/tmp/RIDORIImportWizard"; }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string Read(const std::string& path) { return TestSupport::ReadFile(path); }
    static mode_t Mode(const std::string& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    ScopedEnvironment env_;
    TestSupport::TempDir root_;
};

TEST_F(StateDirectoryTest, MadeWithItsParentsPrivateAndOutsideTheTemporaryDirectory) {
    std::string error;
    EXPECT_EQ(PrepareLogDirectory(&error), State()) << error;
    EXPECT_EQ(Mode(State()), 0700u);
    // Missing parents of the state directory are created as 0700 too, not only the last component.
    EXPECT_EQ(Mode(root_.Path() + "/home/.local"), 0700u);
    EXPECT_EQ(Mode(root_.Path() + "/home/.local/state"), 0700u);
    // What lives there survives a wiped temporary directory.
    Write(State() + "/abc_archive.status", "records");
    fs::remove_all(root_.Path() + "/tmp");
    fs::create_directory(root_.Path() + "/tmp");
    EXPECT_EQ(PrepareLogDirectory(), State());
    EXPECT_EQ(Read(State() + "/abc_archive.status"), "records");
}

TEST_F(StateDirectoryTest, ProgressLogsAtTheOldPlaceAreMovedAndNewerOnesWin) {
    fs::create_directory(Old());
    chmod(Old().c_str(), 0700);
    Write(Old() + "/aaa_first.status", "old first");
    Write(Old() + "/bbb_second.status", "old second");
    Write(Old() + "/ZudIdezadIzu__01012024_101010.log", "a log");  // logs stay where they are
    fs::create_directories(State());
    Write(State() + "/bbb_second.status", "new second");
    // A symbolic link in the old place is not followed, whatever it names.
    Write(root_.Path() + "/secret", "not ours to move");
    fs::create_symlink(root_.Path() + "/secret", Old() + "/ccc_link.status");

    std::vector<std::string> notes;
    std::string error;
    // aaa_first.status is moved and set to 0600. bbb_second.status exists in both places, so the
    // state copy is kept and the old one is left where it is. The symlink is neither followed nor
    // moved and adds no note, which gives two notes.
    ASSERT_EQ(PrepareLogDirectory(&error, &notes), State()) << error;
    EXPECT_EQ(Read(State() + "/aaa_first.status"), "old first");
    EXPECT_FALSE(fs::exists(Old() + "/aaa_first.status"));
    EXPECT_EQ(Mode(State() + "/aaa_first.status"), 0600u);
    EXPECT_EQ(Read(State() + "/bbb_second.status"), "new second");
    EXPECT_EQ(Read(Old() + "/bbb_second.status"), "old second");
    EXPECT_FALSE(fs::exists(State() + "/ccc_link.status"));
    EXPECT_TRUE(fs::exists(Old() + "/ZudIdezadIzu__01012024_101010.log"));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("aaa_first.status moved from " + Old()), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("bbb_second.status: kept the one in " + State()), std::string::npos) << notes[1];

    // Nothing left to move: a second start says nothing.
    notes.clear();
    PrepareLogDirectory(&error, &notes);
    // The older copy of bbb_second.status still sits in the old place, so each start reports it
    // again.
    EXPECT_EQ(notes.size(), 1u);  // only the older copy that stays
}

TEST_F(StateDirectoryTest, ProgressLogsMoveAcrossFileSystems) {
    // /dev/shm is a memory file system: a rename from it to the state directory fails with EXDEV.
    struct stat shm {
    }, here{};
    if (stat("/dev/shm", &shm) != 0 || stat(root_.Path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    char pattern[] = "/dev/shm/talvex-old-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string oldParent = pattern;
    fs::create_directory(oldParent + "/RIDORIImportWizard");
    Write(oldParent + "/RIDORIImportWizard/ddd_far.status", std::string(200000, 'r'));
    fs::create_directories(State());
    // MoveOldProgressLogs takes the parent of the RIDORIImportWizard directory, not that directory
    // itself. The 200000-byte file checks that the whole content arrives across devices and that
    // the source is gone.
    auto notes = MoveOldProgressLogs(oldParent, State());
    EXPECT_EQ(Read(State() + "/ddd_far.status"), std::string(200000, 'r'));
    EXPECT_FALSE(fs::exists(oldParent + "/RIDORIImportWizard/ddd_far.status"));
    EXPECT_EQ(notes.size(), 1u);
    fs::remove_all(oldParent);
}

TEST(TemporaryDirectory, FollowsTmpdirOnlyWhenAbsolute) {
    const char* saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(TemporaryDirectory(), "/var/tmp");
    setenv("TMPDIR", "relative", 1);
    // A relative TMPDIR is ignored and /tmp is used instead, the same as when TMPDIR is unset.
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace Talvex
