/*
 * Captures the program log in a file in a temporary directory for the object's life and reads it
 * back as messages. Lines strips each record's prefix up to "]: " and folds continuation lines
 * into the previous message. The other queries filter that list.
 */
#include "tests/support/log_capture.h"

#include <algorithm>
#include <sstream>

#include "core/log.h"

namespace Talvex::Testing {

LogCapture::LogCapture() : path_(dir_.Path() + "/test.log") { OpenLogFile(path_); }

LogCapture::~LogCapture() { CloseLogFile(); }

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(TestSupport::ReadFile(path_));
    for (std::string line; std::getline(in, line);) {
        // A record "[x]: hello" yields "hello"; one with "]:" but no following space yields an
        // empty message.
        const size_t cut = line.find("]: ");
        const size_t bare = line.find("]:");
        if (cut != std::string::npos) lines.push_back(line.substr(cut + 3));
        else if (bare != std::string::npos) lines.push_back("");
        else if (!lines.empty()) lines.back() += "\n" + line;  // a message with a line break
    }
    // Text before the first record has no message to join and is dropped.
    return lines;
}

std::vector<std::string> LogCapture::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& line : Lines())
        if (line.rfind(prefix, 0) == 0) matching.push_back(line);
    return matching;
}

// Matches whole messages only, not substrings.
bool LogCapture::Contains(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace Talvex::Testing
