// A process named by id, start time and boot: it runs while that very
// process runs, not once its id is given to another.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/process_identity.h"

namespace Talvex::Os {
namespace {

// A child that waits until it is killed.
pid_t StartSleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid;
}

TEST(ProcessIdentity, ThisProcessRunsAndAnotherStartOrBootIsAnotherProcess) {
    const ProcessIdentity self = CurrentProcess();
    EXPECT_EQ(self.pid, getpid());
    EXPECT_GT(self.startTicks, 0u);
    EXPECT_FALSE(self.bootId.empty());
    EXPECT_TRUE(IsRunning(self));
    ASSERT_TRUE(ProcessWithId(getpid()).has_value());
    EXPECT_EQ(*ProcessWithId(getpid()), self);

    ProcessIdentity reused = self;  // the same id, given to a process started later
    reused.startTicks += 1;
    EXPECT_FALSE(IsRunning(reused));
    ProcessIdentity earlierBoot = self;
    earlierBoot.bootId = "00000000-0000-0000-0000-000000000000";
    EXPECT_FALSE(IsRunning(earlierBoot));
    EXPECT_FALSE(IsRunning(ProcessIdentity{}));
}

TEST(ProcessIdentity, AChildRunsUntilItEndsAndNotAsAZombie) {
    const pid_t child = StartSleeper();
    ASSERT_GT(child, 0);
    const auto identity = ProcessWithId(child);
    ASSERT_TRUE(identity.has_value());
    EXPECT_TRUE(IsRunning(*identity));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Ended but not yet waited for: it runs no more.
    for (int i = 0; i < 500 && ProcessWithId(child); ++i) usleep(10000);
    EXPECT_FALSE(IsRunning(*identity));
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(IsRunning(*identity));
    EXPECT_FALSE(ProcessWithId(child).has_value());
}

}  // namespace
}  // namespace Talvex::Os
