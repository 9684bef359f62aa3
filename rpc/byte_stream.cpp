/*
 * Byte streams for message bodies. MemoryStream reads from a string it holds. TempStream buffers
 * writes in memory until memoryLimit_ would be exceeded, then moves everything into an unnamed
 * temporary file and keeps writing there. CopyToFile rewinds a stream and copies a given number of
 * bytes into a new file. Reads report end of data as 0 and an error as SIZE_MAX.
 */
#include "rpc/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/os/file_open.h"

namespace Talvex::Rpc {
namespace {

FILE* CreateUnnamedTempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zcoXXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    // Unlinking right after creation leaves the file reachable only through the descriptor, so it
    // disappears once closed.
    unlink(pattern.c_str());
    FILE* f = fdopen(fd, "w+b");
    if (!f) close(fd);
    return f;
}

}  // namespace

size_t MemoryStream::Read(char* buffer, size_t capacity) {
    const size_t n = std::min(capacity, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

TempStream::~TempStream() {
    if (file_) std::fclose(file_);
}

bool TempStream::Write(const char* bytes, size_t count) {
    // The switch happens once, when this write would push the held bytes past memoryLimit_. With a
    // limit of 100 and 80 held, a 30-byte write moves the 80 bytes to the file and writes the 30
    // there.
    if (!file_ && memory_.Data().size() + count > memoryLimit_) {
        file_ = CreateUnnamedTempFile();
        if (!file_) return false;
        const std::string& held = memory_.Data();
        if (std::fwrite(held.data(), 1, held.size(), file_) != held.size()) return false;
        // Emptying memory_ keeps the moved bytes from being held twice.
        memory_ = MemoryStream();
    }
    if (file_) {
        if (std::fwrite(bytes, 1, count, file_) != count) return false;
    } else {
        memory_.Write(std::string_view(bytes, count));
    }
    size_ += count;
    return true;
}

bool TempStream::Rewind() {
    if (!file_) return memory_.Rewind();
    // The flush pushes buffered writes out before the position goes back to the start.
    return std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0;
}

size_t TempStream::Read(char* buffer, size_t capacity) {
    if (!file_) return memory_.Read(buffer, capacity);
    const size_t n = std::fread(buffer, 1, capacity, file_);
    // fread returns 0 both at end of file and on error; ferror tells the two apart.
    return n == 0 && std::ferror(file_) ? SIZE_MAX : n;
}

bool CopyToFile(ByteStream& stream, uint64_t size, const std::string& path) {
    // Whole messages: readable by their owner alone, whatever the umask.
    FILE* f = Os::OpenPrivateStream(path, "wb");
    if (!f) return false;
    constexpr size_t kBlock = 1048576;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    bool ok = stream.Rewind();
    for (uint64_t left = size; ok && left > 0;) {
        const size_t n = stream.Read(buffer.get(), static_cast<size_t>(std::min<uint64_t>(left, kBlock)));
        // A read of 0 before size bytes are copied counts as failure, so a stream shorter than
        // size fails the copy.
        ok = n != 0 && n != SIZE_MAX && std::fwrite(buffer.get(), 1, n, f) == n;
        if (ok) left -= n;
    }
    // The file is closed even after a failed copy, and a failing close also fails the result.
    return std::fclose(f) == 0 && ok;
}

}  // namespace Talvex::Rpc
