// The log of the code under test as a list of messages (time stamps and
// thread ids cut off).
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace Talvex::Testing {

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
    TestSupport::TempDir dir_;
    std::string path_;
};

}  // namespace Talvex::Testing
