/*
 * Test helpers: TempDir makes a unique directory under the system temp path when constructed and
 * deletes it with its contents when destroyed; Write puts a file in it and returns its path, and
 * ReadWholeFile reads any file back byte for byte.
 */
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Talvex::TestFiles {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-app-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload of remove_all reports failure here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace Talvex::TestFiles
