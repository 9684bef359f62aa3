// Opening a path that should name a regular file, when it names something
// else (a FIFO would block the open, a device would be read as data), and
// writing files only their owner can read, whatever the umask.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/os/file_open.h"
#include "tests/support/temp_dir.h"

namespace Talvex::Os {
namespace {

// A path that must be refused, with part of the text OpenRegularFile is expected to give for it.
struct Hostile {
    std::string what;
    std::string path;
    std::string reason;  // part of the text OpenRegularFile gives
};

// A block device to try: one made here, or else one the machine has.
std::string BlockDevice(const std::string& dir) {
    const std::string made = dir + "/block";
    // Making a block device node usually needs privilege. When mknod fails, an existing device of
    // the machine is used instead.
    if (mknod(made.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) return made;
    for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/xvda"}) {
        struct stat st {};
        if (stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) return candidate;
    }
    // An empty result makes the caller record a failure instead of silently skipping the
    // block-device case.
    return "";
}

TEST(OpenRegularFile, EveryPathThatIsNotARegularFileIsRefusedWithItsReason) {
    TestSupport::TempDir dir;
    const std::string fifo = dir.Path() + "/pipe.pst";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.Path() + "/loop.pst";
    // The link points at itself, so resolving it fails with ELOOP.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const std::string socketPath = dir.Path() + "/socket.pst";
    // Binding alone leaves a socket file at the path; no listen or accept is needed.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy leaves the last byte of sun_path as the zero from the value-initialised address, so
    // the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    std::vector<Hostile> cases = {
        {"FIFO", fifo, "FIFO"},
        {"character device", "/dev/zero", "character device"},
        {"directory", dir.Path(), "is a directory"},
        {"symbolic link loop", loop, std::strerror(ELOOP)},
        {"missing file", dir.Path() + "/missing.pst", std::strerror(ENOENT)},
        {"socket", socketPath, "socket"},
    };
    if (const std::string block = BlockDevice(dir.Path()); !block.empty())
        cases.push_back({"block device", block, "block device"});
    else ADD_FAILURE() << "no block device to try";
    for (const Hostile& c : cases) {
        std::string why;
        EXPECT_EQ(OpenRegularFile(c.path, &why), -1) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        // Clearing why keeps ProbeRegularFile from passing on the text OpenRegularFile left.
        why.clear();
        EXPECT_FALSE(ProbeRegularFile(c.path, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    close(listener);
}

TEST(OpenRegularFile, ARegularFileOpensForBlockingReads) {
    TestSupport::TempDir dir;
    const std::string path = dir.Write("a.pst", "!BDN");
    // A sentinel value: a successful open must leave why unchanged.
    std::string why = "untouched";
    const int fd = OpenRegularFile(path, &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(why, "untouched");
    // Blocking reads need O_NONBLOCK absent, and the descriptor must also be closed on exec.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    // Only 4 of the 8 bytes are read, and the zeroed rest ends the string for EXPECT_STREQ.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "!BDN");
    close(fd);
    // Through a symbolic link it is the file that counts.
    const std::string link = dir.Path() + "/link.pst";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ProbeRegularFile(link));
}

// Permission checks do not hold for root: the file is tried by a process of
// an unprivileged user then, as an administrator's import would not be.
TEST(OpenRegularFile, AFileThatCannotBeReadIsRefusedWithTheReason) {
    TestSupport::TempDir dir;
    const std::string path = dir.Write("locked.pst", "!BDN");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // 0711 lets another user reach the file without listing the directory. The refusal then comes
    // from the file's mode 000 and must be EACCES.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Exit code 2 tells the parent that giving up root failed, apart from an open that wrongly
        // succeeded (1).
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        std::string why;
        const bool refused = OpenRegularFile(path, &why) == -1;
        (void)!write(pipeFds[1], why.data(), why.size());
        _exit(refused ? 0 : 1);
    }
    // Without closing the parent's write end, the read loop below would never see end of file.
    close(pipeFds[1]);
    std::string why;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not become an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opened a file of mode 000";
    EXPECT_EQ(why, std::strerror(EACCES));
}

class PrivateFileTest : public testing::Test {
protected:
    // A zero umask in SetUp means any 0600 result comes from the code under test, not from
    // masking. TearDown puts the old mask back.
    void SetUp() override { oldMask_ = umask(0); }
    void TearDown() override { umask(oldMask_); }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        // 07777 keeps the setuid, setgid and sticky bits, so any of them would fail the 0600
        // checks.
        return st.st_mode & 07777;
    }
    TestSupport::TempDir dir_;
    mode_t oldMask_ = 0;
};

TEST_F(PrivateFileTest, NewAndExistingFilesEndUpReadableByTheirOwnerAlone) {
    const std::string fresh = dir_.Path() + "/new.log";
    const int fd = OpenPrivateFile(fresh, O_TRUNC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ModeOf(fresh), 0600u);

    const std::string old = dir_.Write("old.xml", "secret");
    // The file already exists with 0664, so the open must tighten its mode, not only set it on
    // creation.
    ASSERT_EQ(chmod(old.c_str(), 0664), 0);
    FILE* f = OpenPrivateStream(old, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(ModeOf(old), 0600u);
    EXPECT_EQ(TestSupport::ReadFile(old), "new");

    umask(0277);  // a umask that would take the owner's write bit too
    // w+ also checks that the stream can be read back after rewind.
    FILE* rw = OpenPrivateStream(dir_.Path() + "/rw.log", "w+");
    ASSERT_NE(rw, nullptr);
    std::fputs("line", rw);
    std::rewind(rw);
    char buffer[8] = {};
    EXPECT_NE(std::fgets(buffer, sizeof buffer, rw), nullptr);
    EXPECT_STREQ(buffer, "line");
    std::fclose(rw);
    EXPECT_EQ(ModeOf(dir_.Path() + "/rw.log"), 0600u);
}

TEST_F(PrivateFileTest, ASymbolicLinkInPlaceOfTheFileIsRefused) {
    const std::string target = dir_.Write("target", "keep");
    const std::string link = dir_.Path() + "/dump.eml";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The target must keep its content, so the open may not follow the link and truncate it.
    EXPECT_EQ(OpenPrivateStream(link, "wb"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(TestSupport::ReadFile(target), "keep");
}

}  // namespace
}  // namespace Talvex::Os
