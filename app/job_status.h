// What a job process of --jobs tells its parent while it runs, and the line
// the parent shows for it. The job writes whole lines to a pipe, each in one
// write(), so the parent never reads half of one:
//
//   log<TAB>PATH                      the job's log, once it is open
//   pst<TAB>PATH<TAB>ACCOUNT          a PST's import begins
//   progress<TAB>DONE<TAB>TOTAL<TAB>ERRORS   the counts of the current PST
//
// Tabs and line ends inside a field are sent as spaces. A line the parent
// does not know is ignored, so either side can learn new ones.
#pragma once

#include <cstddef>
#include <string>

namespace Talvex::App {

// What the parent knows of one job from its lines.
struct JobState {
    std::string log;
    std::string pst;
    std::string account;
    int psts = 0;  // PSTs begun
    int done = 0;  // items of the current PST
    int total = 0;
    int errors = 0;        // over every PST of the job
    int errorsBefore = 0;  // of the PSTs before the current one
};

std::string JobLogLine(const std::string& log);
std::string JobPstLine(const std::string& pst, const std::string& account);
std::string JobProgressLine(int done, int total, int errors);

// Applies the complete lines at the front of `buffer` to `state` and keeps
// the unfinished rest in `buffer`.
void ReadJobLines(std::string& buffer, JobState& state);

// Writes `line` to `fd` in one piece; a parent that is gone is no error.
void WriteJobLine(int fd, const std::string& line);

// "[3] user@example.com  archive.pst  120 of 400 (30%)  2 errors", cut to
// `width` columns; before the first PST it says the job is starting.
std::string JobDisplayLine(size_t element, const JobState& state, int width);

}  // namespace Talvex::App
