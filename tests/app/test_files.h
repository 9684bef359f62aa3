// A fresh temporary directory per test, removed afterwards.
#pragma once

#include <string>

namespace Talvex::TestFiles {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);

}  // namespace Talvex::TestFiles
