// Readable, rewindable byte streams: the MIME text handed to an upload, and
// the temporary copy the upload sends from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace Talvex::Rpc {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual bool Rewind() = 0;
    // Reads up to `capacity` bytes; 0 at the end. Returns SIZE_MAX on error.
    virtual size_t Read(char* buffer, size_t capacity) = 0;
};

class MemoryStream : public ByteStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string data) : data_(std::move(data)) {}
    bool Rewind() override {
        position_ = 0;
        return true;
    }
    size_t Read(char* buffer, size_t capacity) override;
    void Write(std::string_view bytes) { data_.append(bytes); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    size_t position_ = 0;
};

// A scratch stream that stays in memory while small and moves to an
// unnamed temporary file ("zco..." in $TMPDIR, deleted on creation) once it
// grows past `memoryLimit`, so large contents never sit in memory whole.
class TempStream : public ByteStream {
public:
    explicit TempStream(size_t memoryLimit = 1048576) : memoryLimit_(memoryLimit) {}
    ~TempStream() override;
    TempStream(const TempStream&) = delete;
    TempStream& operator=(const TempStream&) = delete;

    bool Write(const char* bytes, size_t count);
    bool Rewind() override;
    size_t Read(char* buffer, size_t capacity) override;
    uint64_t Size() const { return size_; }

private:
    size_t memoryLimit_;
    MemoryStream memory_;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

// Writes the first `size` bytes of `stream` (from its start) to a new file at
// `path`; false when not every byte could be copied.
bool CopyToFile(ByteStream& stream, uint64_t size, const std::string& path);

}  // namespace Talvex::Rpc
