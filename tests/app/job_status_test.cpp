// The lines a job process of --jobs sends its parent, read back as they
// arrive (in pieces), and the line the parent shows for the job.
#include "app/job_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace Talvex::App {
namespace {

TEST(JobStatus, LinesArrivingInPiecesAreReadWhole) {
    const std::string sent = JobLogLine("/state/a.log") + JobPstLine("/p/first.pst", "u@example.com") +
                             JobProgressLine(3, 10, 1) + "a line of a newer job\tx\n" +
                             JobPstLine("/p/sec\tond.pst", "u@example.com") + JobProgressLine(2, 4, 2);
    // Every cut of the stream into two reads gives the same state.
    for (size_t cut = 0; cut <= sent.size(); ++cut) {
        SCOPED_TRACE(cut);
        JobState state;
        std::string buffer = sent.substr(0, cut);
        ReadJobLines(buffer, state);
        buffer += sent.substr(cut);
        ReadJobLines(buffer, state);
        EXPECT_EQ(buffer, "");
        EXPECT_EQ(state.log, "/state/a.log");
        EXPECT_EQ(state.pst, "/p/sec ond.pst");  // a tab inside a field would split it
        EXPECT_EQ(state.psts, 2);
        EXPECT_EQ(state.done, 2);
        EXPECT_EQ(state.total, 4);
        EXPECT_EQ(state.errors, 3);  // one of the first PST, two of the second
    }
    JobState state;
    std::string unfinished = "progress\t1\t2";
    ReadJobLines(unfinished, state);
    EXPECT_EQ(unfinished, "progress\t1\t2");
    EXPECT_EQ(state.total, 0);
}

TEST(JobStatus, DisplayLineSaysWhereTheJobIs) {
    JobState state;
    struct Case {
        const char* name;
        std::string lines;
        int width;
        const char* shown;
    } cases[] = {
        {"before its first PST", "", 0, "[7] starting"},
        {"counting", JobPstLine("/p/a.pst", "u@example.com"), 0, "[7] u@example.com  a.pst  reading the PST"},
        {"under way", JobProgressLine(120, 400, 0), 0, "[7] u@example.com  a.pst  120 of 400 (30%)"},
        {"with an error", JobProgressLine(121, 400, 1), 0, "[7] u@example.com  a.pst  121 of 400 (30%)  1 error"},
        {"cut to the terminal", JobProgressLine(400, 400, 2), 20, "[7] u@example.com  a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.lines;
        ReadJobLines(buffer, state);
        EXPECT_EQ(JobDisplayLine(7, state, c.width), c.shown);
    }
}

TEST(JobStatus, WriteGoesThroughInOnePiece) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    WriteJobLine(ends[1], JobProgressLine(5, 6, 0));
    char got[64] = {};
    ASSERT_GT(read(ends[0], got, sizeof got - 1), 0);
    EXPECT_EQ(std::string(got), "progress\t5\t6\t0\n");
    WriteJobLine(-1, JobProgressLine(6, 6, 0));  // no parent to tell: nothing written
    close(ends[1]);
    EXPECT_EQ(read(ends[0], got, sizeof got), 0);
    close(ends[0]);
}

}  // namespace
}  // namespace Talvex::App
