// A fresh directory below $TMPDIR (or /tmp) for one test, removed with all it
// holds; and reading a whole file.
#pragma once

#include <string>

namespace Talvex::TestSupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `content` to `name` inside the directory; returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// The bytes of a file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace Talvex::TestSupport
