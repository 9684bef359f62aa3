/*
 * Builds a compound file (the structured-storage format with 512-byte sectors, version 3) in a
 * temporary file beside the target path and renames it into place only when Finish succeeds. Open
 * reserves the header sector and creates the root entry; AddStorage and AddStream grow an
 * in-memory directory tree. Streams below kMiniStreamCutoff collect in an in-memory mini stream
 * with its own mini FAT, and larger ones go straight to disk as contiguous sector runs recorded in
 * runs_. Finish then appends the mini stream, mini FAT, directory, FAT and DIFAT in that order and
 * rewrites the header at offset 0. Any failure records the first error message, closes the
 * descriptor and deletes the temporary file, after which every later call fails.
 */
#include "platform/msg/compound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/text/utf16.h"

namespace Talvex::Platform::Msg {

namespace {

// Reserved FAT values: free, end of a chain, and sectors holding the FAT or the DIFAT; a regular
// sector number must stay below kMaxRegSect.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
// Directory link value meaning no left, right or child entry.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kEntriesPerSector = CompoundFileWriter::kSectorSize / 4;  // of FAT / mini FAT
constexpr uint32_t kHeaderDifatEntries = 109;
// The last 4-byte slot of each DIFAT sector holds the number of the next DIFAT sector rather than
// a FAT sector.
constexpr uint32_t kDifatEntriesPerSector = kEntriesPerSector - 1;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
// Read size used when a large stream is pulled from a ChunkReader.
constexpr size_t kChunkSize = 64 * 1024;

// Little-endian stores into an already sized buffer; the caller guarantees that the bytes at `at`
// exist.
void Put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Uint32Bytes(const std::vector<uint32_t>& values) {
    std::string out(values.size() * 4, '\0');
    for (size_t i = 0; i < values.size(); ++i) Put32(out, i * 4, values[i]);
    return out;
}

// Rounds up to whole units, for example Ceil(100, 64) is 2 mini sectors.
uint32_t Ceil(uint64_t value, uint64_t unit) { return static_cast<uint32_t>((value + unit - 1) / unit); }

// The simple upper-casing the directory order uses: ASCII and Latin-1.
char16_t Upper(char16_t u) {
    if (u >= u'a' && u <= u'z') return static_cast<char16_t>(u - 0x20);
    // Latin-1 lower-case letters sit 0x20 above their capitals; 0xF7 is the division sign, and
    // 0xFF is left unchanged.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char16_t>(u - 0x20);
    return u;
}

// Directory order: shorter names first, then code unit by code unit after
// upper-casing.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    // Length wins before content, so "Zz" sorts before "abc".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

CompoundFileWriter::~CompoundFileWriter() { Discard(); }

void CompoundFileWriter::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Before a successful rename the temporary file is incomplete, so it is removed; after the
    // rename tempPath_ is already cleared.
    if (!finished_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

bool CompoundFileWriter::Fail(std::string message) {
    // Only the first error is kept, so the failures that follow from it do not hide the cause.
    if (error_.empty()) error_ = std::move(message);
    Discard();
    return false;
}

bool CompoundFileWriter::Open(const std::string& path, const Clsid& rootClsid) {
    // A writer serves a single file: a second Open, or one after a finish or a failure, is
    // refused.
    if (fd_ >= 0 || finished_ || !error_.empty()) return Fail("compound file writer already used");
    path_ = path;
    std::string pattern = path + ".XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, and the temporary file in the same directory
    // keeps the final rename on one file system.
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return Fail("cannot create " + pattern + ": " + std::strerror(errno));
    tempPath_ = pattern;
    Entry root;
    root.name = u"Root Entry";
    root.type = kTypeRoot;
    root.clsid = rootClsid;
    entries_.push_back(std::move(root));
    // Sector 0 of the data starts right after this placeholder, so every sector number n lies at
    // byte offset (n + 1) times the sector size.
    const std::string header(kSectorSize, '\0');  // written for real by Finish()
    return WriteAll(header.data(), header.size());
}

bool CompoundFileWriter::WriteAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that makes no progress is reported as ENOSPC so the loop cannot spin forever.
        if (n <= 0) return Fail("cannot write " + tempPath_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CompoundFileWriter::WriteAt(uint64_t offset, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail("cannot write " + tempPath_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool CompoundFileWriter::AddEntry(EntryId parent, std::string_view name, uint8_t type, const Clsid& clsid,
                                  EntryId& id) {
    if (fd_ < 0) return Fail(error_.empty() ? "compound file is not open" : error_);
    // Streams cannot hold children; storages and the root can.
    if (parent >= entries_.size() || entries_[parent].type == kTypeStream)
        return Fail("no storage " + std::to_string(parent) + " to add '" + std::string(name) + "' to");
    std::u16string wide = Utf8ToUtf16(name);
    // A name must fit 31 UTF-16 units, because the 64-byte name field also holds the terminating
    // NUL.
    if (wide.empty() || wide.size() > 31) return Fail("bad compound file entry name '" + std::string(name) + "'");
    for (char16_t c : wide)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!')
            return Fail("bad compound file entry name '" + std::string(name) + "'");
    // Duplicates are found with the directory comparison, so names that differ only in the case it
    // folds count as the same.
    for (EntryId sibling : entries_[parent].children)
        if (CompareNames(entries_[sibling].name, wide) == 0)
            return Fail("duplicate compound file entry '" + std::string(name) + "'");
    Entry e;
    e.name = std::move(wide);
    e.type = type;
    e.clsid = clsid;
    e.parent = parent;
    // A stream starts empty (end of chain) until its data is placed; storages keep 0.
    e.start = type == kTypeStream ? kEndOfChain : 0;
    id = static_cast<EntryId>(entries_.size());
    entries_.push_back(std::move(e));
    entries_[parent].children.push_back(id);
    return true;
}

bool CompoundFileWriter::AddStorage(EntryId parent, std::string_view name, EntryId& storage, const Clsid& clsid) {
    return AddEntry(parent, name, kTypeStorage, clsid, storage);
}

bool CompoundFileWriter::AddStream(EntryId parent, std::string_view name, std::string_view bytes) {
    EntryId id;
    if (!AddEntry(parent, name, kTypeStream, {}, id)) return false;
    // Exactly kMiniStreamCutoff bytes already goes to the regular sectors.
    if (bytes.size() < kMiniStreamCutoff) {
        PlaceSmallStream(id, bytes);
        return true;
    }
    return WriteLargeStream(entries_[id], name, bytes, nullptr);
}

bool CompoundFileWriter::AddStream(EntryId parent, std::string_view name, const ChunkReader& reader) {
    EntryId id;
    if (!AddEntry(parent, name, kTypeStream, {}, id)) return false;
    // Read up to the cutoff first: only then is it known where the stream goes.
    std::string head(kMiniStreamCutoff, '\0');
    size_t have = 0;
    while (have < head.size()) {
        size_t got = 0;
        std::string readError;
        if (!reader(head.data() + have, head.size() - have, got, readError))
            return Fail("cannot read the data of stream '" + std::string(name) + "': " + readError);
        if (got == 0) break;
        // A reader that claims more than was asked for is clamped to the room left in head.
        have += std::min(got, head.size() - have);
    }
    head.resize(have);
    // Hitting end of data before the cutoff makes it a small stream; reaching the cutoff leaves
    // data perhaps still unread, which WriteLargeStream continues to pull.
    if (have < kMiniStreamCutoff) {
        PlaceSmallStream(id, head);
        return true;
    }
    return WriteLargeStream(entries_[id], name, head, &reader);
}

void CompoundFileWriter::PlaceSmallStream(EntryId id, std::string_view bytes) {
    Entry& e = entries_[id];
    e.size = bytes.size();
    // An empty stream takes no mini sectors and keeps start at end of chain.
    if (bytes.empty()) return;
    uint32_t first = static_cast<uint32_t>(miniFat_.size());
    uint32_t count = Ceil(bytes.size(), kMiniSectorSize);
    // The mini sectors are consecutive, so each points to the next; for 100 bytes at first = 5 the
    // mini FAT gains 6 then end of chain.
    for (uint32_t i = 1; i < count; ++i) miniFat_.push_back(first + i);
    miniFat_.push_back(kEndOfChain);
    e.start = first;
    miniStream_.append(bytes);
    // Pads the mini stream to whole 64-byte mini sectors so the next small stream starts on a
    // mini-sector boundary.
    miniStream_.resize(static_cast<size_t>(count + first) * kMiniSectorSize, '\0');
}

bool CompoundFileWriter::WriteLargeStream(Entry& entry, std::string_view name, std::string_view head,
                                          const ChunkReader* reader) {
    // Nothing else is written while this stream is, so its sectors are one
    // contiguous run.
    uint64_t size = head.size();
    if (!WriteAll(head.data(), head.size())) return false;
    if (reader) {
        std::string buffer(kChunkSize, '\0');
        for (;;) {
            size_t got = 0;
            std::string readError;
            if (!(*reader)(buffer.data(), buffer.size(), got, readError))
                return Fail("cannot read the data of stream '" + std::string(name) + "': " + readError);
            if (got == 0) break;
            got = std::min(got, buffer.size());
            size += got;
            // The directory records a 32-bit size, so the limit is checked before those bytes
            // reach the file.
            if (size > 0xFFFFFFFFull) return Fail("stream larger than 4 GB");
            if (!WriteAll(buffer.data(), got)) return false;
        }
    }
    uint32_t count = Ceil(size, kSectorSize);
    const std::string pad(static_cast<size_t>(count) * kSectorSize - size, '\0');
    if (!WriteAll(pad.data(), pad.size())) return false;
    // The run must end below the reserved values; on failure the already written data is dropped
    // together with the temporary file.
    if (static_cast<uint64_t>(nextSector_) + count >= kMaxRegSect) return Fail("compound file too large");
    entry.start = nextSector_;
    entry.size = size;
    runs_.push_back({nextSector_, count});
    nextSector_ += count;
    return true;
}

bool CompoundFileWriter::AppendSectors(std::string_view bytes, Run& run) {
    // Used for the mini stream, mini FAT and directory, each padded with zeros to whole sectors
    // and recorded as one run.
    uint32_t count = Ceil(bytes.size(), kSectorSize);
    const std::string pad(static_cast<size_t>(count) * kSectorSize - bytes.size(), '\0');
    if (!WriteAll(bytes.data(), bytes.size()) || !WriteAll(pad.data(), pad.size())) return false;
    run = {nextSector_, count};
    runs_.push_back(run);
    nextSector_ += count;
    return true;
}

void CompoundFileWriter::LayOutDirectory() {
    // Each storage's children form a balanced binary search tree; nodes on
    // its deepest level are red, all others black, which keeps every path to
    // a leaf at the same black height and no red node under a red one.
    for (Entry& storage : entries_) {
        if (storage.type == kTypeStream || storage.children.empty()) continue;
        // Sorting a copy leaves children in insertion order, which is the order of their directory
        // slots.
        std::vector<EntryId> sorted = storage.children;
        std::sort(sorted.begin(), sorted.end(),
                  [&](EntryId a, EntryId b) { return CompareNames(entries_[a].name, entries_[b].name) < 0; });
        std::vector<std::pair<EntryId, int>> depths;
        // Picking the middle of each range gives a tree whose depths differ by at most one; build
        // returns the subtree's root id, or kNoStream for an empty range.
        std::function<uint32_t(size_t, size_t, int)> build = [&](size_t lo, size_t hi, int depth) -> uint32_t {
            if (lo >= hi) return kNoStream;
            size_t mid = lo + (hi - lo) / 2;
            EntryId id = sorted[mid];
            depths.emplace_back(id, depth);
            entries_[id].left = build(lo, mid, depth + 1);
            entries_[id].right = build(mid + 1, hi, depth + 1);
            return id;
        };
        storage.child = build(0, sorted.size(), 0);
        int deepest = 0;
        for (const auto& [id, depth] : depths) deepest = std::max(deepest, depth);
        // A lone child, at depth 0, stays black, so the tree root is never red.
        for (const auto& [id, depth] : depths) entries_[id].red = deepest > 0 && depth == deepest;
    }
}

std::string CompoundFileWriter::DirectoryBytes() const {
    // Four 128-byte entries fill one sector, so the count is rounded up to a multiple of four.
    size_t slots = (entries_.size() + 3) / 4 * 4;
    std::string out(slots * kDirEntrySize, '\0');
    for (size_t i = 0; i < slots; ++i) {
        size_t at = i * kDirEntrySize;
        if (i >= entries_.size()) {
            // Unused slots are all zero except their three links, which must say "none".
            Put32(out, at + 68, kNoStream);
            Put32(out, at + 72, kNoStream);
            Put32(out, at + 76, kNoStream);
            continue;
        }
        const Entry& e = entries_[i];
        for (size_t c = 0; c < e.name.size(); ++c) Put16(out, at + 2 * c, e.name[c]);
        // The length is in bytes including the NUL: "Root Entry" gives (10 + 1) times 2 = 22.
        Put16(out, at + 64, static_cast<uint16_t>((e.name.size() + 1) * 2));
        out[at + 66] = static_cast<char>(e.type);
        // In the color byte 0 means red and 1 black.
        out[at + 67] = e.red ? 0 : 1;
        Put32(out, at + 68, e.left);
        Put32(out, at + 72, e.right);
        Put32(out, at + 76, e.child);
        if (e.type != kTypeStream) std::copy(e.clsid.begin(), e.clsid.end(), out.begin() + static_cast<long>(at + 80));
        Put32(out, at + 116, e.start);
        // Only the low 32 bits are stored; large streams were limited to 4 GB when written.
        Put32(out, at + 120, static_cast<uint32_t>(e.size));
    }
    return out;
}

bool CompoundFileWriter::Finish() {
    if (fd_ < 0) return Fail(error_.empty() ? "compound file is not open" : error_);
    Layout layout;
    // This has to come before DirectoryBytes, which writes the root's start and size that
    // WriteMiniStream sets.
    if (!WriteMiniStream(layout)) return false;
    // The links and colors have to be set before the directory is serialized.
    LayOutDirectory();
    Run dirRun;
    if (!AppendSectors(DirectoryBytes(), dirRun)) return false;
    layout.directoryStart = dirRun.start;
    // SizeFat counts every sector written so far, so it has to follow the last data, mini FAT and
    // directory run.
    SizeFat(layout);
    if (!WriteFat(layout) || !WriteDifat(layout) || !WriteHeader(layout)) return false;
    return CloseAndRename();
}

bool CompoundFileWriter::WriteMiniStream(Layout& layout) {
    Entry& root = entries_[kRoot];
    // Without small streams the root reports an empty mini stream.
    root.start = kEndOfChain;
    layout.firstMiniFat = kEndOfChain;
    if (!miniStream_.empty()) {
        Run run;
        if (!AppendSectors(miniStream_, run)) return false;
        entries_[kRoot].start = run.start;
        entries_[kRoot].size = miniStream_.size();
    }
    if (!miniFat_.empty()) {
        std::vector<uint32_t> table = miniFat_;
        // Unused mini FAT slots in the last sector are marked free.
        table.resize(static_cast<size_t>(Ceil(table.size(), kEntriesPerSector)) * kEntriesPerSector, kFreeSect);
        Run run;
        if (!AppendSectors(Uint32Bytes(table), run)) return false;
        layout.firstMiniFat = run.start;
        layout.miniFatSectors = run.count;
    }
    return true;
}

void CompoundFileWriter::SizeFat(Layout& layout) const {
    // The FAT covers every sector including its own and the DIFAT's.
    uint32_t fatSectors = 0, difatSectors = 0;
    for (;;) {
        // Adding FAT sectors can require more FAT sectors, so the count is iterated until it stops
        // changing; with 128 entries per sector and nextSector_ = 1000, the first pass gives 8,
        // the second also 8.
        uint64_t total = static_cast<uint64_t>(nextSector_) + fatSectors + difatSectors;
        uint32_t f = Ceil(total, kEntriesPerSector);
        // The header holds the first 109 FAT sector numbers; the rest need DIFAT sectors of 127
        // entries each.
        uint32_t d = f > kHeaderDifatEntries ? Ceil(f - kHeaderDifatEntries, kDifatEntriesPerSector) : 0;
        if (f == fatSectors && d == difatSectors) break;
        fatSectors = f;
        difatSectors = d;
    }
    layout.fatSectors = fatSectors;
    layout.difatSectors = difatSectors;
    layout.firstFat = nextSector_;
    // WriteFat and WriteDifat then append exactly at these sectors, since nothing else is written
    // in between.
    layout.firstDifat = layout.firstFat + fatSectors;
}

bool CompoundFileWriter::WriteFat(const Layout& layout) {
    // The FAT is produced a piece at a time from the runs, so that memory
    // follows the number of streams rather than the size of the file.
    std::vector<uint32_t> fat;
    size_t run = 0;
    const uint64_t fatEntries = static_cast<uint64_t>(layout.fatSectors) * kEntriesPerSector;
    for (uint64_t sector = 0; sector < fatEntries; ++sector) {
        uint32_t next = kFreeSect;
        if (sector < nextSector_) {
            while (sector >= static_cast<uint64_t>(runs_[run].start) + runs_[run].count) ++run;
            next = sector + 1 < static_cast<uint64_t>(runs_[run].start) + runs_[run].count
                       ? static_cast<uint32_t>(sector + 1)
                       : kEndOfChain;
        } else if (sector < layout.firstDifat) {
            next = kFatSect;
        } else if (sector < static_cast<uint64_t>(layout.firstDifat) + layout.difatSectors) {
            next = kDifSect;
        }
        fat.push_back(next);
        // Flushes every 16 sectors' worth of entries and at the end, since the FAT entry count is
        // a whole number of sectors.
        if (fat.size() == 16 * kEntriesPerSector || sector + 1 == fatEntries) {
            if (!WriteAll(Uint32Bytes(fat).data(), fat.size() * 4)) return false;
            fat.clear();
        }
    }
    return true;
}

bool CompoundFileWriter::WriteDifat(const Layout& layout) {
    const uint32_t difatSectors = layout.difatSectors;
    std::vector<uint32_t> difat(static_cast<size_t>(difatSectors) * kEntriesPerSector, kFreeSect);
    for (uint32_t i = kHeaderDifatEntries; i < layout.fatSectors; ++i) {
        uint32_t k = i - kHeaderDifatEntries;
        // FAT sector i beyond the header's 109 goes to slot k mod 127 of DIFAT sector k / 127.
        difat[(k / kDifatEntriesPerSector) * kEntriesPerSector + k % kDifatEntriesPerSector] = layout.firstFat + i;
    }
    for (uint32_t s = 0; s < difatSectors; ++s)
        difat[s * kEntriesPerSector + kDifatEntriesPerSector] =
            s + 1 < difatSectors ? layout.firstDifat + s + 1 : kEndOfChain;
    return difat.empty() || WriteAll(Uint32Bytes(difat).data(), difat.size() * 4);
}

bool CompoundFileWriter::WriteHeader(const Layout& layout) {
    // Where the header keeps each field.
    enum : size_t {
        kMinorVersionAt = 24,
        kMajorVersionAt = 26,
        kByteOrderAt = 28,
        kSectorShiftAt = 30,
        kMiniSectorShiftAt = 32,
        kFatSectorsAt = 44,
        kFirstDirectorySectorAt = 48,
        kMiniStreamCutoffAt = 56,
        kFirstMiniFatAt = 60,
        kMiniFatSectorsAt = 64,
        kFirstDifatAt = 68,
        kDifatSectorsAt = 72,
        kHeaderDifatAt = 76,
    };
    std::string header(kSectorSize, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, sizeof signature);
    Put16(header, kMinorVersionAt, 0x003E);
    Put16(header, kMajorVersionAt, 0x0003);
    Put16(header, kByteOrderAt, 0xFFFE);
    Put16(header, kSectorShiftAt, 9);
    Put16(header, kMiniSectorShiftAt, 6);
    Put32(header, kFatSectorsAt, layout.fatSectors);
    Put32(header, kFirstDirectorySectorAt, layout.directoryStart);
    Put32(header, kMiniStreamCutoffAt, kMiniStreamCutoff);
    Put32(header, kFirstMiniFatAt, layout.firstMiniFat);
    Put32(header, kMiniFatSectorsAt, layout.miniFatSectors);
    // Without DIFAT sectors the header points to end of chain rather than to firstDifat.
    Put32(header, kFirstDifatAt, layout.difatSectors ? layout.firstDifat : kEndOfChain);
    Put32(header, kDifatSectorsAt, layout.difatSectors);
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        Put32(header, kHeaderDifatAt + 4 * i, i < layout.fatSectors ? layout.firstFat + i : kFreeSect);
    // pwrite overwrites the placeholder sector without moving the file offset used by the appends.
    return WriteAt(0, header.data(), header.size());
}

bool CompoundFileWriter::CloseAndRename() {
    // fd_ is cleared first so that a Fail after a close error does not close the descriptor twice,
    // while Discard still removes the temporary file.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail("cannot write " + tempPath_ + ": " + std::strerror(errno));
    // rename replaces any existing file at path_, so a reader sees either the old file or the
    // complete new one.
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
        return Fail("cannot rename " + tempPath_ + " to " + path_ + ": " + std::strerror(errno));
    finished_ = true;
    tempPath_.clear();
    return true;
}

}  // namespace Talvex::Platform::Msg
