// The window stays responsive while a large import runs: the import's thread
// does the work and the user-interface thread only applies the queued,
// throttled progress. A 10 ms timer ticks on the user-interface thread; the
// longest wall-clock gap between two ticks is how long the event loop was
// kept from them. On a machine shared with the import's own threads (and a
// busy build machine) part of a gap is the thread waiting for a processor,
// which no code of ours can block or avoid, so the kernel's count of that
// wait (schedstat) is taken out; what remains is time the thread spent
// running handlers or blocked in a call.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "tests/wizard/wizard_support.h"

namespace Talvex::WizardTest {
namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Nanoseconds the calling thread has waited for a processor while runnable.
double RunQueueWaitMs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    stat >> running >> waiting;
    return static_cast<double>(waiting) * 1e-6;
}

// Watches the user-interface thread's event loop while it lives.
class LoopWatch {
public:
    LoopWatch() {
        ticks_.start();
        lastWait_ = RunQueueWaitMs();
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
            const double gap = static_cast<double>(ticks_.nsecsElapsed()) * 1e-6;
            ticks_.restart();
            const double wait = RunQueueWaitMs();
            longestGapMs = std::max(longestGapMs, gap);
            longestBlockedMs = std::max(longestBlockedMs, gap - (wait - lastWait_));
            lastWait_ = wait;
            ++tickCount;
        });
        timer_.start(10);
    }

    double longestGapMs = 0;      // wall clock between two ticks
    double longestBlockedMs = 0;  // the same without the waits for a processor
    int tickCount = 0;

private:
    QObject context_;
    QTimer timer_;
    QElapsedTimer ticks_;
    double lastWait_ = 0;
};

class ResponsivenessTest : public WizardTest {};

// 20,000 small mails take about half a minute here; the benchmark
// bench_wizard prints the same measure and the time against qvr-import.
TEST_F(ResponsivenessTest, EventLoopIsNeverBlockedFor100MsDuringA20000MailImport) {
    constexpr int kMails = 20000;
    StartSim();
    const std::string pst = dir_.Path() + "/large.pst";
    WriteMailPst(pst, kMails);
    {
        // The measure itself: a handler that computes for 150 ms is seen.
        LoopWatch check;
        QTimer::singleShot(0, [] {
            const double start = ThreadCpuMs();
            while (ThreadCpuMs() - start < 150) {}
        });
        EXPECT_TRUE(QTest::qWaitFor([&check] { return check.tickCount >= 20; }, 5000));
        ASSERT_GE(check.longestBlockedMs, 140.0) << check.tickCount << " ticks, longest gap " << check.longestGapMs;
    }
    StartImport(pst);
    LoopWatch watch;
    ASSERT_TRUE(WaitForCompletion(120000));
    EXPECT_EQ(sim_->State()["accounts"]["user@example.com"]["messages"].size(), static_cast<size_t>(kMails));
    std::printf(
        "user-interface thread: longest gap between 10 ms ticks %.1f ms, %.1f ms of it not waiting for "
        "a processor; %d ticks\n",
        watch.longestGapMs, watch.longestBlockedMs, watch.tickCount);
    EXPECT_LT(watch.longestBlockedMs, 100.0);
    EXPECT_GT(watch.tickCount, 10);
}

}  // namespace
}  // namespace Talvex::WizardTest
