/*
 * Encodes a job's status lines and decodes them in the parent into a JobState, which
 * JobDisplayLine turns into one screen line. The job builds its lines with JobLogLine, JobPstLine
 * and JobProgressLine and sends each with WriteJobLine. The parent appends what it reads from the
 * pipe to a buffer and calls ReadJobLines, which splits each complete line on tabs and lets Apply
 * update the state. A pst line carries the error count so far forward, because progress lines
 * count only the errors of the current PST.
 */
#include "app/job_status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/format.h"

namespace Talvex::App {
namespace {

// Tabs and line ends would split a field or end the line early, so each becomes a space.
std::string Field(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return field;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

int Number(const std::string& text) { return std::atoi(text.c_str()); }

void Apply(const std::vector<std::string>& f, JobState& state) {
    // Split always returns at least one field, so f[0] exists; a line with too few fields or an
    // unknown first field leaves the state unchanged.
    if (f[0] == "log" && f.size() >= 2) state.log = f[1];
    else if (f[0] == "pst" && f.size() >= 3) {
        state.errorsBefore = state.errors;
        state.pst = f[1];
        state.account = f[2];
        state.done = state.total = 0;
        ++state.psts;
    } else if (f[0] == "progress" && f.size() >= 4) {
        state.done = Number(f[1]);
        state.total = Number(f[2]);
        // The job's count covers the current PST only: 2 errors in the first PST and 1 so far in
        // the second show as 3.
        state.errors = state.errorsBefore + Number(f[3]);
    }
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string JobLogLine(const std::string& log) { return "log\t" + Field(log) + "\n"; }

std::string JobPstLine(const std::string& pst, const std::string& account) {
    return "pst\t" + Field(pst) + "\t" + Field(account) + "\n";
}

std::string JobProgressLine(int done, int total, int errors) {
    return Format("progress\t%d\t%d\t%d\n", done, total, errors);
}

void ReadJobLines(std::string& buffer, JobState& state) {
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
        Apply(Split(buffer.substr(start, end - start)), state);
    // What follows the last newline stays for the next call, so a "progress\t3" cut off by the
    // pipe waits for the rest of its line.
    buffer.erase(0, start);
}

void WriteJobLine(int fd, const std::string& line) {
    if (fd < 0) return;
    ssize_t n;
    do {
        n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

std::string JobDisplayLine(size_t element, const JobState& state, int width) {
    std::string line = Format("[%d] ", static_cast<int>(element));
    if (state.psts == 0) line += "starting";
    else if (state.total == 0) line += Format("%s  %s  reading the PST", state.account, FileName(state.pst));
    else {
        // The product is taken in 64 bits so done * 100 cannot overflow int; 120 of 400 gives 30.
        const int percent = state.total > 0 ? static_cast<int>(int64_t{state.done} * 100 / state.total) : 0;
        line += Format("%s  %s  %d of %d (%d%c)", state.account, FileName(state.pst), state.done, state.total, percent,
                       '%');
        if (state.errors != 0) line += Format("  %d error%s", state.errors, state.errors == 1 ? "" : "s");
    }
    if (width > 0 && line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
    return line;
}

}  // namespace Talvex::App
