/*
 * Tests SettingsStore, which keeps RegistryData in one file at a given path. Read reports the
 * file's state (Missing, Ok, Corrupt or Unreadable) together with its data. Each write (CreateKey,
 * SetDword, SetString) applies one change to what is in the file, saves it and returns a
 * WriteResult. The tests cover file creation and permissions, contents left alone when nothing
 * changes, corrupt and unreadable files, values that could not be read back, writers in several
 * processes, readers during saves, and how DefaultPath chooses the location.
 */
#include "platform/registry/settings_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace Talvex::Registry {
namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration";

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the pid so that concurrent test runs don't share files, and
        // anything left from an earlier run is removed first.
        dir_ = fs::temp_directory_path() / ("talvex_store_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // path_ lies in a subdirectory that doesn't exist yet, so the first save must create it.
        path_ = (dir_ / "sub" / "registry.reg").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts directory entries, which shows whether a temporary file was left next to the saved
    // one.
    size_t FilesIn(const fs::path& d) const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++n;
        return n;
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(SettingsStoreTest, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
    SettingsStore store(path_);
    EXPECT_EQ(store.Read().state, FileState::Missing);
    WriteResult w = store.CreateKey(kKey);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.keyCreated);
    // keyCreated is true only when the key was new.
    EXPECT_FALSE(store.CreateKey(kKey).keyCreated);
    ASSERT_TRUE(store.SetDword(kKey, "Port", 8080).ok);
    ASSERT_TRUE(store.SetString(kKey, "HostName", "mail.example.com").ok);
    ReadResult r = store.Read();
    ASSERT_EQ(r.state, FileState::Ok);
    EXPECT_EQ(r.data.GetDword(kKey, "Port"), 8080u);
    EXPECT_EQ(r.data.GetString(kKey, "HostName"), "mail.example.com");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesIn(dir_ / "sub"), 1u) << "no temporary file is left behind";
}

TEST_F(SettingsStoreTest, UnchangedContentsAreNotRewritten) {
    // 0x50 is 80, so the SetDword below changes nothing; the hand-written comment surviving shows
    // that the file was not rewritten.
    Write(path_, "; hand-written\n[HKEY_CURRENT_USER\\Software\\Talvex\\PSTMigration]\n\"Port\"=dword:00000050\n");
    SettingsStore store(path_);
    ASSERT_TRUE(store.SetDword(kKey, "Port", 80).ok);
    // CreateKey on a key that already exists also leaves the file alone.
    ASSERT_TRUE(store.CreateKey(kKey).ok);
    EXPECT_EQ(Contents(path_).substr(0, 15), "; hand-written\n");
}

TEST_F(SettingsStoreTest, CorruptFileIsReportedAndReplacedOnlyBySavingWithACopyKept) {
    const std::string garbage = "[HKEY_CURRENT_USER\\Software\\Talvex]\n\x01\x02 not a registry file\n";
    Write(path_, garbage);
    SettingsStore store(path_);
    ReadResult r = store.Read();
    EXPECT_EQ(r.state, FileState::Corrupt);
    EXPECT_NE(r.error.find(path_), std::string::npos);
    EXPECT_NE(r.error.find("line 2"), std::string::npos);
    // A corrupt file yields empty data, and reading it leaves its bytes untouched.
    EXPECT_TRUE(r.data.keys().empty());
    EXPECT_EQ(Contents(path_), garbage);

    // A save replaces the corrupt file after copying its old bytes to the path with .corrupt
    // appended.
    ASSERT_TRUE(store.SetDword(kKey, "Port", 443).ok);
    EXPECT_EQ(store.Read().data.GetDword(kKey, "Port"), 443u);
    EXPECT_EQ(Contents(path_ + ".corrupt"), garbage);
}

TEST_F(SettingsStoreTest, UnreadableFileIsNeverReplaced) {
    fs::create_directories(path_);  // a directory where the file should be
    SettingsStore store(path_);
    // A path that exists but can't be read as a file is Unreadable, and writes fail instead of
    // replacing it.
    EXPECT_EQ(store.Read().state, FileState::Unreadable);
    WriteResult w = store.SetDword(kKey, "Port", 1);
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.error.find(path_), std::string::npos);
    EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsStoreTest, ValueThatCouldNotBeReadBackIsRefused) {
    SettingsStore store(path_);
    ASSERT_TRUE(store.SetString(kKey, "HostName", "good").ok);
    std::string before = Contents(path_);
    // A newline in a value or in a name would not survive being written and read back, so both
    // saves fail and the file keeps its bytes.
    EXPECT_FALSE(store.SetString(kKey, "HostName", "two\nlines").ok);
    EXPECT_FALSE(store.SetDword(kKey, "bad\nname", 1).ok);
    EXPECT_EQ(Contents(path_), before);
}

// Two programs of one user (imports started together) change the file at
// the same time: neither change is lost.
TEST_F(SettingsStoreTest, ChangesOfProcessesWritingAtOnceAreAllKept) {
    // Each child writes 25 distinct values through its own store. Afterwards all 100 must be in
    // the file, so every save has to keep the other processes' changes.
    constexpr int kProcesses = 4, kValues = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsStore store(path_);
            bool ok = true;
            for (int v = 0; v < kValues; ++v)
                ok = store.SetDword(kKey, "p" + std::to_string(p) + "v" + std::to_string(v), v).ok && ok;
            // _exit ends the child without atexit handlers or stdio flushing, leaving the test
            // framework's state to the parent.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child exits with 0 only when all of its writes succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ReadResult r = SettingsStore(path_).Read();
    ASSERT_EQ(r.state, FileState::Ok);
    for (int p = 0; p < kProcesses; ++p)
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(r.data.GetDword(kKey, "p" + std::to_string(p) + "v" + std::to_string(v)),
                      static_cast<uint32_t>(v))
                << p << " " << v;
}

TEST_F(SettingsStoreTest, ReadersNeverSeeAHalfWrittenFile) {
    SettingsStore store(path_);
    ASSERT_TRUE(store.SetString(kKey, "HostName", std::string(100000, 'a')).ok);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Each rewrite changes the string's length and letter, so every save changes most of the
        // file.
        for (int i = 0; i < 100; ++i) store.SetString(kKey, "HostName", std::string(100000 + i * 7, 'a' + i % 26));
        done = true;
    });
    int reads = 0;
    // The loop runs until the writer is done, and at least once. Each read uses a fresh store and
    // must find an Ok file that holds the value.
    while (!done || reads == 0) {
        ReadResult r = SettingsStore(path_).Read();
        ASSERT_EQ(r.state, FileState::Ok) << r.error;
        ASSERT_TRUE(r.data.GetString(kKey, "HostName"));
        ++reads;
    }
    writer.join();
}

TEST(SettingsStorePath, OverrideThenXdgThenHome) {
    struct Env {
        const char* name;
        std::optional<std::string> saved;
    } env[] = {{"TALVEX_REGISTRY", {}}, {"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
    for (auto& e : env)
        if (const char* v = getenv(e.name)) e.saved = v;
    setenv("HOME", "/home/u", 1);
    unsetenv("TALVEX_REGISTRY");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore::DefaultPath(), "/home/u/.config/talvex/registry.reg");
    // A relative XDG_CONFIG_HOME is ignored, and the path under HOME is used.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(SettingsStore::DefaultPath(), "/home/u/.config/talvex/registry.reg");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(SettingsStore::DefaultPath(), "/cfg/talvex/registry.reg");
    // TALVEX_REGISTRY names the file itself and takes precedence over the other variables.
    setenv("TALVEX_REGISTRY", "/etc/talvex/test.reg", 1);
    EXPECT_EQ(SettingsStore::DefaultPath(), "/etc/talvex/test.reg");
    for (auto& e : env) {
        if (e.saved) setenv(e.name, e.saved->c_str(), 1);
        else unsetenv(e.name);
    }
}

}  // namespace
}  // namespace Talvex::Registry
