/*
 * Tests CompoundFileWriter by writing compound files into temporary directories and checking them
 * with olefile through ListWithOlefile, which reports names, sizes, CRC-32s, CLSIDs and problems;
 * some header fields are also read straight from the file. Each writer is used as Open, then
 * AddStorage and AddStream, then Finish. Streams come either as whole strings or as ChunkReader
 * callbacks that hand out bytes in pieces. GeneratedSource serves large or failing streams without
 * holding them in memory. The failure tests check three things: once a call fails, the later calls
 * fail too; Error() names the cause; and no partial file is left, while an older file at the path
 * stays intact.
 */
#include "platform/msg/compound_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <random>

#include "tests/msg/readers.h"

namespace Talvex::Platform::Msg {
namespace {

using Readers::Crc32;
using Readers::Crc32Append;
using Readers::ListWithOlefile;
using Readers::TempDir;

// The bytes are in on-disk order, with the first three fields little-endian, so olefile shows this
// value as 00020D0B-0000-0000-C000-000000000046 in the checks below.
const Clsid kMsgClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The output is the same for the same seed, which lets `expected` and the written stream agree.
// Each byte is the low byte of one mt19937 output.
std::string Pattern(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

// A source of `size` pseudo-random bytes handed out in uneven pieces; it
// fails after `failAfter` bytes when that is set. Keeps a running CRC of what
// it gave.
struct GeneratedSource {
    uint64_t size;
    uint64_t failAfter = UINT64_MAX;
    uint64_t given = 0;
    uint32_t crc = 0;
    std::mt19937 gen{7};

    // The lambda captures this, so the source must outlive every call the writer makes to the
    // reader. Once given reaches size, it returns true with got set to 0.
    ChunkReader Reader() {
        return [this](char* buffer, size_t capacity, size_t& got, std::string& error) {
            // The check runs before any bytes are produced. With failAfter 0 the first call fails.
            // With 2000, the first call still hands out a full 10007-byte piece and the second
            // call fails.
            if (given >= failAfter) {
                error = "injected read error";
                return false;
            }
            // Each piece is at most 10007 bytes, which is not a multiple of 64 or 512, so piece
            // edges fall across sector edges.
            got = static_cast<size_t>(std::min<uint64_t>({capacity, size - given, 10007}));
            for (size_t i = 0; i < got; ++i) buffer[i] = static_cast<char>(gen());
            // Appending piece by piece yields the CRC of the whole stream, which is compared with
            // olefile's CRC for "big".
            crc = Crc32Append(crc, buffer, got);
            given += got;
            return true;
        };
    }
};

// Reads a little-endian uint32 at a byte offset in the file. b[3] is widened before the 24-bit
// shift so that the top bit does not land in a signed int. Bytes past the end of the file stay 0.
uint32_t HeaderField(const std::string& path, size_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

TEST(CompoundFile, StreamsOfEverySizeClassReadBackWithOlefile) {
    TempDir dir;
    const std::string path = dir.File("sizes.cfb");
    // Sizes around the mini sector (64), the sector (512) and the mini
    // stream cutoff (4096).
    const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 20000};
    // Maps each stream's path, as olefile lists it, to its bytes.
    std::map<std::string, std::string> expected;
    CompoundFileWriter w;
    ASSERT_TRUE(w.Open(path, kMsgClsid)) << w.Error();
    CompoundFileWriter::EntryId sub = 0, deeper = 0;
    ASSERT_TRUE(w.AddStorage(CompoundFileWriter::kRoot, "sub", sub)) << w.Error();
    ASSERT_TRUE(w.AddStorage(sub, "deeper", deeper, kMsgClsid)) << w.Error();
    uint32_t seed = 1;
    for (size_t size : sizes) {
        for (auto [parent, prefix] :
             {std::pair{CompoundFileWriter::kRoot, std::string()}, std::pair{deeper, std::string("sub/deeper/")}}) {
            std::string name = "s" + std::to_string(size);
            std::string bytes = Pattern(size, seed++);
            // seed has already been advanced here. It is even after each root stream and odd after
            // each sub/deeper one, so root streams go through the 300-byte reader and the deeper
            // ones are passed as whole strings.
            if (seed % 2) {
                ASSERT_TRUE(w.AddStream(parent, name, bytes)) << w.Error();
            } else {
                size_t pos = 0;
                // For size 0 the first call already returns got 0.
                ChunkReader reader = [&](char* buffer, size_t capacity, size_t& got, std::string&) {
                    got = std::min<size_t>({capacity, bytes.size() - pos, 300});
                    std::copy_n(bytes.data() + pos, got, buffer);
                    pos += got;
                    return true;
                };
                ASSERT_TRUE(w.AddStream(parent, name, reader)) << w.Error();
            }
            expected[prefix + name] = bytes;
        }
    }
    ASSERT_TRUE(w.Finish()) << w.Error();

    Readers::OleListing listing = ListWithOlefile(path);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.rootClsid, "00020D0B-0000-0000-C000-000000000046");
    EXPECT_EQ(listing.problems, "");
    // The extra 2 are the storages "sub" and "sub/deeper"; the root is not listed.
    EXPECT_EQ(listing.entries.size(), expected.size() + 2);
    EXPECT_EQ(listing.entries["sub/deeper"].clsid, "00020D0B-0000-0000-C000-000000000046");
    EXPECT_FALSE(listing.entries["sub"].stream);
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(listing.entries.count(name)) << name;
        EXPECT_EQ(listing.entries[name].size, bytes.size()) << name;
        EXPECT_EQ(listing.entries[name].crc, Crc32(bytes)) << name;
    }
    // Only the finished file is in the directory, with no leftover temporary file.
    EXPECT_EQ(dir.Listing(), "sizes.cfb ");
}

TEST(CompoundFile, ManySiblingsFormOrderedRedBlackTrees) {
    // Names of mixed length and case: the order is by length first, then by
    // upper-cased code units, whatever order they were added in.
    TempDir dir;
    const std::string path = dir.File("tree.cfb");
    CompoundFileWriter w;
    ASSERT_TRUE(w.Open(path, kMsgClsid)) << w.Error();
    std::vector<std::string> names;
    names.push_back("a");
    for (int i = 0; i < 70; ++i) {
        // Because 37 and 101 are coprime, i*37%101 is distinct for each i below 101, so all 72
        // names are distinct.
        std::string name = (i % 3 == 0 ? "Zed_" : i % 3 == 1 ? "abc" : "x") + std::to_string(i * 37 % 101);
        if (i % 5 == 0) name += "_LONGER_NAME";
        names.push_back(name);
    }
    names.push_back("B");
    // The storages st1, st2, st3 and st72 hold trees of one, two, three and all 72 siblings.
    for (size_t count : {size_t{1}, size_t{2}, size_t{3}, names.size()}) {
        CompoundFileWriter::EntryId storage = 0;
        ASSERT_TRUE(w.AddStorage(CompoundFileWriter::kRoot, "st" + std::to_string(count), storage)) << w.Error();
        for (size_t i = 0; i < count; ++i) ASSERT_TRUE(w.AddStream(storage, names[i], names[i])) << w.Error();
    }
    ASSERT_TRUE(w.Finish()) << w.Error();
    Readers::OleListing listing = ListWithOlefile(path);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.problems, "");
    // 4 storages plus 1+2+3+72 streams.
    EXPECT_EQ(listing.entries.size(), 4 + 1 + 2 + 3 + names.size());
    // Each stream's content is its own name, and "Zed_0_LONGER_NAME" (i = 0) is 17 bytes long.
    EXPECT_EQ(listing.entries["st72/Zed_0_LONGER_NAME"].size, 17u);
}

TEST(CompoundFile, ThirtyMegabyteStreamNeedsDifatAndReadsBack) {
    TempDir dir;
    const std::string path = dir.File("big.cfb");
    GeneratedSource source{30u * 1024 * 1024 + 123};
    CompoundFileWriter w;
    ASSERT_TRUE(w.Open(path, kMsgClsid)) << w.Error();
    ASSERT_TRUE(w.AddStream(CompoundFileWriter::kRoot, "small", std::string("tiny"))) << w.Error();
    ASSERT_TRUE(w.AddStream(CompoundFileWriter::kRoot, "big", source.Reader())) << w.Error();
    ASSERT_TRUE(w.Finish()) << w.Error();

    // Offset 72 counts the DIFAT sectors and offset 44 counts the FAT sectors. The header itself
    // holds only 109 FAT sector locations. About 61440 sectors of 512 bytes, at 128 entries per
    // FAT sector, need about 480 FAT sectors, so DIFAT sectors are required.
    EXPECT_GT(HeaderField(path, 72), 0u) << "number of DIFAT sectors";
    EXPECT_GT(HeaderField(path, 44), 109u) << "number of FAT sectors";
    Readers::OleListing listing = ListWithOlefile(path);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.problems, "");
    EXPECT_EQ(listing.entries["big"].size, source.size);
    EXPECT_EQ(listing.entries["big"].crc, source.crc);
    EXPECT_EQ(listing.entries["small"].crc, Crc32("tiny"));
}

TEST(CompoundFile, UnreadableSourceRemovesThePartialFile) {
    TempDir dir;
    const std::string path = dir.File("broken.cfb");
    // Fails on the first call, after one 10007-byte piece, and mid-stream: after 30 pieces given
    // is 300210, so the 31st call fails.
    for (uint64_t failAfter : {uint64_t{0}, uint64_t{2000}, uint64_t{300000}}) {
        GeneratedSource source{1000000};
        source.failAfter = failAfter;
        CompoundFileWriter w;
        ASSERT_TRUE(w.Open(path, kMsgClsid)) << w.Error();
        ASSERT_TRUE(w.AddStream(CompoundFileWriter::kRoot, "first", std::string(5000, 'x')));
        EXPECT_FALSE(w.AddStream(CompoundFileWriter::kRoot, "attachment", source.Reader()));
        EXPECT_NE(w.Error().find("'attachment': injected read error"), std::string::npos) << w.Error();
        // After the failure the writer stays failed, and Finish leaves nothing at the path.
        EXPECT_FALSE(w.AddStream(CompoundFileWriter::kRoot, "later", std::string("x")));
        EXPECT_FALSE(w.Finish());
        EXPECT_EQ(dir.Listing(), "") << "after failing at " << failAfter;
    }
}

TEST(CompoundFile, FullDiskRemovesThePartialFileAndKeepsAnOlderOne) {
    TempDir dir;
    const std::string path = dir.File("full.cfb");
    std::ofstream(path) << "older dump";
    // The file size limit makes write() fail with EFBIG as a full disk fails
    // with ENOSPC.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, going over the limit makes write return EFBIG instead of killing the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // 256 KiB is below the 1 MiB stream.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    CompoundFileWriter w;
    bool opened = w.Open(path, kMsgClsid);
    bool added = opened && w.AddStream(CompoundFileWriter::kRoot, "big", std::string(1024 * 1024, 'b'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(added);
    EXPECT_NE(w.Error().find("cannot write"), std::string::npos) << w.Error();
    EXPECT_FALSE(w.Finish());
    // The older file is still the only entry.
    EXPECT_EQ(dir.Listing(), "full.cfb ");
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "older dump");
}

TEST(CompoundFile, RejectsBadNames) {
    struct Case {
        std::string first, second;
    };
    const Case cases[] = {
        {"Name", "NAME"},              // duplicate up to case
        {"ok", "a/b"},                 // forbidden character
        {"ok", "bang!"},               // forbidden character
        {"ok", std::string(32, 'n')},  // longer than 31 units
        {"ok", ""},                    // empty
    };
    TempDir dir;
    for (const Case& c : cases) {
        CompoundFileWriter w;
        // Every case reuses the same path. Each failure removes the file, which the empty listing
        // after the loop checks.
        ASSERT_TRUE(w.Open(dir.File("names.cfb"), kMsgClsid));
        ASSERT_TRUE(w.AddStream(CompoundFileWriter::kRoot, c.first, std::string("1")));
        EXPECT_FALSE(w.AddStream(CompoundFileWriter::kRoot, c.second, std::string("2"))) << c.second;
        EXPECT_FALSE(w.Error().empty());
    }
    EXPECT_EQ(dir.Listing(), "");
    // 31 units is still fine.
    CompoundFileWriter w;
    ASSERT_TRUE(w.Open(dir.File("names.cfb"), kMsgClsid));
    // 31 units is the longest name accepted.
    EXPECT_TRUE(w.AddStream(CompoundFileWriter::kRoot, std::string(31, 'n'), std::string("2"))) << w.Error();
    EXPECT_TRUE(w.Finish()) << w.Error();
}

}  // namespace
}  // namespace Talvex::Platform::Msg
