// A writer of compound files (MS-CFB version 3, 512-byte sectors).
//
// Streams of 4096 bytes or more are written to the file as they are added,
// sector after sector, so a large stream never has to fit in memory; what is
// kept until Finish() is the directory, the small streams (which go to the
// mini stream) and one (first sector, sector count) run per large stream.
// Finish() appends the mini stream, the mini FAT, the directory, the FAT and
// the DIFAT, then writes the header.
//
// The file is built under a temporary name beside the target and renamed over
// it only when complete: a write that fails part way (disk full, a source
// that cannot be read) leaves no partial file behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Talvex::Platform::Msg {

using Clsid = std::array<uint8_t, 16>;  // as stored on disk

// Supplies the bytes of a stream piece by piece: fills up to `capacity`
// bytes of `buffer` and sets `got` (0 at the end). Returns false with `error`
// set when the source cannot be read.
using ChunkReader = std::function<bool(char* buffer, size_t capacity, size_t& got, std::string& error)>;

class CompoundFileWriter {
public:
    using EntryId = uint32_t;
    static constexpr EntryId kRoot = 0;
    static constexpr uint32_t kMiniStreamCutoff = 4096;
    static constexpr uint32_t kSectorSize = 512;

    CompoundFileWriter() = default;
    CompoundFileWriter(const CompoundFileWriter&) = delete;
    CompoundFileWriter& operator=(const CompoundFileWriter&) = delete;
    // Removes the unfinished file.
    ~CompoundFileWriter();

    // Starts the file that Finish() will put at `path`.
    bool Open(const std::string& path, const Clsid& rootClsid);

    // Names are UTF-8, at most 31 UTF-16 units, without '/', '\', ':' or
    // '!', and unique (case-insensitively) within their storage.
    bool AddStorage(EntryId parent, std::string_view name, EntryId& storage, const Clsid& clsid = {});
    bool AddStream(EntryId parent, std::string_view name, std::string_view bytes);
    bool AddStream(EntryId parent, std::string_view name, const ChunkReader& reader);

    bool Finish();

    // After a failure: what went wrong. Every call after a failure fails too.
    const std::string& Error() const { return error_; }

private:
    struct Entry {
        std::u16string name;
        uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        Clsid clsid{};
        EntryId parent = 0;
        std::vector<EntryId> children;
        uint32_t start = 0;
        uint64_t size = 0;
        // Filled by the directory layout.
        uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
        bool red = false;
    };
    struct Run {
        uint32_t start;
        uint32_t count;
    };

    bool Fail(std::string message);
    bool AddEntry(EntryId parent, std::string_view name, uint8_t type, const Clsid& clsid, EntryId& id);
    bool WriteLargeStream(Entry& entry, std::string_view name, std::string_view head, const ChunkReader* reader);
    void PlaceSmallStream(EntryId id, std::string_view bytes);
    bool AppendSectors(std::string_view bytes, Run& run);
    bool WriteAll(const void* data, size_t size);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    void LayOutDirectory();
    std::string DirectoryBytes() const;

    // Where Finish put the tables the header points to.
    struct Layout {  // first sector and sector count of each table
        uint32_t firstMiniFat = 0, miniFatSectors = 0;
        uint32_t directoryStart = 0;
        uint32_t firstFat = 0, fatSectors = 0;
        uint32_t firstDifat = 0, difatSectors = 0;
    };
    // The steps of Finish: the mini stream and mini FAT, the FAT's size, the
    // FAT, the DIFAT sectors, the header, and the file put in its place.
    bool WriteMiniStream(Layout& layout);
    void SizeFat(Layout& layout) const;
    bool WriteFat(const Layout& layout);
    bool WriteDifat(const Layout& layout);
    bool WriteHeader(const Layout& layout);
    bool CloseAndRename();
    void Discard();

    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    bool finished_ = false;
    std::string error_;
    std::vector<Entry> entries_;
    std::vector<Run> runs_;  // every sector chain written so far, in file order
    uint32_t nextSector_ = 0;
    std::string miniStream_;  // small streams, each padded to 64 bytes
    std::vector<uint32_t> miniFat_;
};

}  // namespace Talvex::Platform::Msg
