// Test helpers: a private scratch directory, and the log of the code under
// test as a list of messages (time stamps and thread ids cut off).
#pragma once

#include <string>
#include <vector>

namespace Talvex::Testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Opens a log file in its own scratch directory for its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // The messages written so far, in order.
    std::vector<std::string> Lines() const;
    // Messages starting with `prefix`.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
    bool Contains(const std::string& line) const;

private:
    ScratchDir dir_;
    std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace Talvex::Testing
