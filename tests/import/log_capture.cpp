/*
 * ScratchDir makes a unique temporary directory with mkdtemp and removes it recursively when
 * destroyed. LogCapture opens the process log in its own ScratchDir, and each query re-reads the
 * whole file and cuts every line's prefix up to "]: ".
 */
#include "log_capture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/log.h"

namespace Talvex::Testing {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-import-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the string's writable buffer is passed.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before path_, so it exists when path_ is built from dir_.Path().
LogCapture::LogCapture() : path_(dir_.Path() + "/test.log") { OpenLogFile(path_); }

LogCapture::~LogCapture() { CloseLogFile(); }

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path_));
    for (std::string line; std::getline(in, line);) {
        // A line with "]: " yields the text after it. A line with only "]:" yields an empty
        // message. A line with neither is treated as the continuation of the previous message, and
        // a continuation before any message is dropped.
        const size_t cut = line.find("]: ");
        const size_t bare = line.find("]:");
        if (cut != std::string::npos) lines.push_back(line.substr(cut + 3));
        else if (bare != std::string::npos) lines.push_back("");
        else if (!lines.empty()) lines.back() += "\n" + line;  // a message with a line break
    }
    return lines;
}

std::vector<std::string> LogCapture::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& line : Lines())
        if (line.rfind(prefix, 0) == 0) matching.push_back(line);
    return matching;
}

bool LogCapture::Contains(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace Talvex::Testing
