/*
 * Writes a PST node database to disk as it is built. WriteBlock places each block through
 * Allocate, which sets bits in one bitmap per map span, and writes it at once; nodes are only
 * recorded in nodes_. Finish turns nodes_ and blocks_ into the node and block B-trees, writes the
 * density list at its fixed offset and the AMap and PMap pages into the map space each span
 * reserved, and writes the header at offset 0 last. After the first failure every later write is
 * skipped and only the first error message is kept.
 */
#include "tools/pstgen/ndb_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/pstgen/le_bytes.h"

namespace Talvex::PstGen {

namespace {

// Header length for Unicode and 4K files; ANSI headers are 512 bytes.
constexpr size_t kHeaderSize = 564;
// Page type values; WritePage stores the chosen one twice in each page trailer.
constexpr uint8_t kPtypeBbt = 0x80, kPtypeNbt = 0x81, kPtypePMap = 0x83, kPtypeAMap = 0x84, kPtypeDList = 0x86;

template <typename T>
void Append(std::string& s, size_t off, T v) {
    // Overwrites bytes in place, least significant first, rather than appending, so the string
    // must already be at least off + sizeof(T) long.
    for (size_t i = 0; i < sizeof(T); ++i) s[off + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

}  // namespace

NdbWriter::Geometry NdbWriter::GeometryOf(bool fourK) {
    // 512-byte pages, maps of 64-byte slots; the 4K-page variant: 4096-byte
    // pages, maps of 512-byte slots, the map pages further out.
    if (fourK) return {4096, 512, 4072, 0x22000, 0x21000, 24, 512};
    // Values in Geometry field order: page, slot, mapBytes, firstAMap, dlist, trailer, blockAlign;
    // the constructor shrinks the trailer to 12 for ANSI.
    return {512, 64, 496, 0x4400, 0x4200, 16, 64};
}

// Each AMap bit covers one slot, so a span covers mapBytes * 8 * slot bytes: 496 * 8 * 64 = 253952
// with 512-byte pages.
uint64_t NdbWriter::SpanStart(size_t span) const { return g_.firstAMap + span * g_.mapBytes * 8 * g_.slot; }
// The map pages at the start of a span: the AMap, and every 8th span a PMap
// (4K-page files have no PMaps).
uint64_t NdbWriter::SpanMapBytes(size_t span) const { return span % 8 == 0 && !fourK_ ? 2 * g_.page : g_.page; }

// ANSI is ignored for 4K files, which are always Unicode.
NdbWriter::NdbWriter(const std::string& path, Crypt crypt, bool ansi, bool fourK)
    : crypt_(crypt), ansi_(ansi && !fourK), fourK_(fourK), g_(GeometryOf(fourK)) {
    // ANSI trailers hold cb, signature, a 4-byte BID and the CRC: 2 + 2 + 4 + 4 bytes.
    if (ansi_) g_.trailer = 12;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // fd_ stays negative, so Finish returns false without writing anything.
        Fail("cannot create " + path + ": " + std::strerror(errno));
        return;
    }
    // Span 0 exists from the start, with its own map pages marked used and the write cursor right
    // after them; bytes before firstAMap lie in no bitmap.
    amaps_.emplace_back(g_.mapBytes, '\0');
    MarkAllocated(SpanStart(0), SpanMapBytes(0));
    pos_ = SpanStart(0) + SpanMapBytes(0);
}

NdbWriter::~NdbWriter() {
    // Finish resets fd_ to -1, so this closes only when Finish never ran.
    if (fd_ >= 0) ::close(fd_);
}

void NdbWriter::AppendId(std::string& s, uint64_t id) const {
    // ANSI IDs are 4 bytes, so higher bits are dropped.
    if (ansi_) Append(s, static_cast<uint32_t>(id));
    else Append(s, id);
}

void NdbWriter::Fail(const std::string& what) {
    if (ok_) error_ = what;
    ok_ = false;
}

void NdbWriter::WriteAt(uint64_t ib, const void* data, size_t size) {
    if (!ok_) return;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(ib));
        // Retries after a signal interrupts the call; short writes continue where they stopped,
        // and a zero-byte write counts as failure so the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(std::string("write failed: ") + std::strerror(errno));
            return;
        }
        p += n;
        ib += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
}

void NdbWriter::MarkAllocated(uint64_t ib, uint64_t size) {
    const uint64_t first = g_.firstAMap, slotSize = g_.slot, bits = g_.mapBytes * 8;
    // Sets one bit per slot the range touches, rounding the end up: with 64-byte slots, ib =
    // firstAMap + 100 and size 40 cover slots 1 and 2. ib must not lie before firstAMap; bitmaps
    // for spans not yet created are added empty.
    for (uint64_t slot = (ib - first) / slotSize, end = (ib + size - first + slotSize - 1) / slotSize; slot < end;
         ++slot) {
        size_t span = slot / bits;
        size_t bit = slot % bits;
        while (amaps_.size() <= span) amaps_.emplace_back(g_.mapBytes, '\0');
        // Bits run from the high bit of each byte, so slot 0 is 0x80 of byte 0.
        amaps_[span][bit / 8] = static_cast<char>(amaps_[span][bit / 8] | (0x80 >> (bit % 8)));
    }
}

// Places size bytes at the first aligned offset after pos_, moving to the next span when they
// would cross its start. With 512-byte pages, pos_ 100 bytes before SpanStart(1) and a 512-byte
// page, the page lands at SpanStart(1) + 512, past span 1's single AMap page. Spans advance by one
// only, so size must fit in a span.
uint64_t NdbWriter::Allocate(uint64_t size, uint64_t align) {
    uint64_t ib = (pos_ + align - 1) / align * align;
    size_t span = (ib - g_.firstAMap) / (SpanStart(1) - SpanStart(0));
    if (ib + size > SpanStart(span + 1)) ++span;  // nothing straddles a map span
    if (span >= amaps_.size()) {                  // entering a new span: its map pages come first
        amaps_.resize(span + 1, std::string(g_.mapBytes, '\0'));
        MarkAllocated(SpanStart(span), SpanMapBytes(span));
        ib = SpanStart(span) + SpanMapBytes(span);
    }
    // ANSI offsets are stored in 32 bits, hence the limit.
    if (ansi_ && ib + size > 0x7FFFFFFFu) Fail("an ANSI file cannot exceed 2 GB");
    MarkAllocated(ib, size);
    pos_ = ib + size;
    return ib;
}

uint64_t NdbWriter::WriteBlock(std::string data, bool internal) {
    // Block BIDs grow by 4 from 4; the value 2 marks internal blocks, which are never encrypted.
    // Data plus trailer is padded to a multiple of blockAlign: 100 data bytes in a Unicode file
    // take 100 + 16 = 116, rounded to 128.
    uint64_t bid = nextBid_ | (internal ? 2 : 0);
    nextBid_ += 4;
    // cb is the size before encryption and padding; data may not exceed MaxBlockData(), so it fits
    // 16 bits.
    uint16_t cb = static_cast<uint16_t>(data.size());
    if (!internal) Encrypt(crypt_, data, bid);
    size_t trailer = g_.trailer;
    uint64_t total = (data.size() + trailer + g_.blockAlign - 1) / g_.blockAlign * g_.blockAlign;
    uint64_t ib = Allocate(total, g_.blockAlign);
    // The CRC covers the stored, encrypted bytes without the padding.
    uint32_t crc = Crc32(data.data(), data.size());
    data.resize(total, '\0');
    size_t t = total - trailer;
    Append(data, t, cb);
    Append(data, t + 2, Signature(ib, bid));
    if (ansi_) {
        Append(data, t + 4, static_cast<uint32_t>(bid));
        Append(data, t + 8, crc);
    } else {
        Append(data, t + 4, crc);
        Append(data, t + 8, bid);
        if (fourK_) Append(data, t + 18, cb);  // the size uncompressed: equal, so not compressed
    }
    WriteAt(ib, data.data(), data.size());
    blocks_[bid] = {ib, cb};
    return bid;
}

uint64_t NdbWriter::AddData(const std::string& bytes) {
    std::vector<std::string> blocks;
    // Cuts bytes into MaxBlockData() pieces: 20000 bytes in a Unicode file give 8176, 8176 and
    // 3648. Empty input still yields one empty block, so every call returns a BID.
    for (size_t off = 0; off < bytes.size(); off += MaxBlockData()) blocks.push_back(bytes.substr(off, MaxBlockData()));
    if (blocks.empty()) blocks.emplace_back();
    return AddBlocks(blocks);
}

uint64_t NdbWriter::AddBlocks(const std::vector<std::string>& blocks) {
    // A single block is its own tree. Otherwise leaves are written first, then levels of blocks
    // with an 8-byte header (type 1, level, count, total bytes below) and up to kPerX child BIDs,
    // until one remains: (8176 - 8) / 8 = 1021 in Unicode, (8180 - 8) / 4 = 2043 in ANSI. blocks
    // must not be empty.
    if (blocks.size() == 1) return WriteBlock(blocks[0], false);
    const size_t kPerX = (MaxBlockData() - 8) / IdSize();
    std::vector<std::pair<uint64_t, uint64_t>> level;  // (bid, bytes below)
    for (const auto& b : blocks) level.emplace_back(WriteBlock(b, false), b.size());
    // cLevel == 1 forces one level of such blocks even for two leaves.
    for (uint8_t cLevel = 1; cLevel == 1 || level.size() > 1; ++cLevel) {
        std::vector<std::pair<uint64_t, uint64_t>> up;
        for (size_t i = 0; i < level.size(); i += kPerX) {
            size_t n = std::min(kPerX, level.size() - i);
            uint64_t total = 0;
            std::string x(8, '\0');
            for (size_t k = 0; k < n; ++k) {
                AppendId(x, level[i + k].first);
                total += level[i + k].second;
            }
            x[0] = 0x01;
            x[1] = static_cast<char>(cLevel);
            Append(x, 2, static_cast<uint16_t>(n));
            Append(x, 4, static_cast<uint32_t>(total));
            up.emplace_back(WriteBlock(x, true), total);
        }
        level = std::move(up);
    }
    return level[0].first;
}

uint64_t NdbWriter::AddSubnodes(std::vector<SubnodeEntry> entries) {
    // Sorted by NID, entries fill level-0 blocks of (nid, data BID, subnode BID): (8176 - 8) / 24
    // = 340 per block in Unicode, (8180 - 4) / 12 = 681 in ANSI. Several leaves get one level-1
    // block of (first nid, leaf BID); there is no third level.
    if (entries.empty()) return 0;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
    const size_t header = ansi_ ? 4 : 8;
    const size_t kPerLeaf = (MaxBlockData() - header) / (3 * IdSize());
    std::vector<std::pair<uint32_t, uint64_t>> leaves;  // (first nid, bid)
    for (size_t i = 0; i < entries.size(); i += kPerLeaf) {
        size_t n = std::min(kPerLeaf, entries.size() - i);
        std::string b(header, '\0');
        b[0] = 0x02;
        Append(b, 2, static_cast<uint16_t>(n));
        for (size_t k = 0; k < n; ++k) {
            AppendId(b, entries[i + k].nid);
            AppendId(b, entries[i + k].bidData);
            AppendId(b, entries[i + k].bidSub);
        }
        leaves.emplace_back(entries[i].nid, WriteBlock(b, true));
    }
    if (leaves.size() == 1) return leaves[0].second;
    std::string b(header, '\0');
    b[0] = 0x02;
    b[1] = 0x01;
    Append(b, 2, static_cast<uint16_t>(leaves.size()));
    for (const auto& [nid, bid] : leaves) {
        AppendId(b, nid);
        AppendId(b, bid);
    }
    // Checked after building: in Unicode more than (8176 - 8) / 16 = 510 leaves do not fit.
    if (b.size() > MaxBlockData()) {
        Fail("too many subnodes in one node");
        return 0;
    }
    return WriteBlock(b, true);
}

void NdbWriter::AddNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parent) {
    // The first registration of a NID stays; a second one fails the writer.
    if (!nodes_.emplace(nid, NodeRef{bidData, bidSub, parent}).second) Fail("node written twice");
}

void NdbWriter::WritePage(uint64_t ib, std::string& page, uint8_t ptype, uint64_t bid) {
    // Callers pass only content; the page is padded here and the trailer placed at 500 (ANSI), 496
    // (Unicode) or 4072 (4K). Map pages carry signature 0, and the CRC covers everything before
    // the trailer.
    page.resize(g_.page, '\0');
    bool map = ptype == kPtypeAMap || ptype == kPtypePMap;
    size_t t = ansi_ ? 500 : g_.page - (fourK_ ? 24 : 16);
    page[t] = static_cast<char>(ptype);
    page[t + 1] = static_cast<char>(ptype);
    Append(page, t + 2, static_cast<uint16_t>(map ? 0 : Signature(ib, bid)));
    if (ansi_) {
        Append(page, 504, static_cast<uint32_t>(bid));
        Append(page, 508, Crc32(page.data(), 500));
    } else {
        Append(page, t + 4, Crc32(page.data(), t));
        Append(page, t + 8, bid);
    }
    WriteAt(ib, page.data(), page.size());
}

// Builds bottom-up: entries, which must be sorted by key, are packed up to max per page; each page
// gets count, max, entry size, level, a new page BID and a page-aligned offset, and yields a
// parent entry (first key, BID, offset) of 3 * IdSize bytes, 20 per Unicode page. An empty leaf
// list still yields one empty root with key 0.
std::pair<uint64_t, uint64_t> NdbWriter::WriteTree(uint8_t ptype,
                                                   const std::vector<std::pair<uint64_t, std::string>>& leaves,
                                                   uint8_t leafEntrySize, uint16_t leafMax) {
    std::vector<std::pair<uint64_t, std::string>> entries = leaves;
    uint8_t level = 0, size = leafEntrySize;
    uint16_t max = leafMax;
    while (true) {
        std::vector<std::pair<uint64_t, std::string>> up;
        size_t i = 0;
        do {
            size_t n = std::min<size_t>(max, entries.size() - i);
            std::string page;
            for (size_t k = 0; k < n; ++k) page += entries[i + k].second;
            page.resize(g_.page, '\0');
            if (fourK_) {  // 2-byte counts
                Append(page, 4056, static_cast<uint16_t>(n));
                Append(page, 4058, static_cast<uint16_t>(max));
                page[4060] = static_cast<char>(size);
                page[4061] = static_cast<char>(level);
            } else {
                size_t c = ansi_ ? 496 : 488;
                page[c] = static_cast<char>(n);
                page[c + 1] = static_cast<char>(max);
                page[c + 2] = static_cast<char>(size);
                page[c + 3] = static_cast<char>(level);
            }
            uint64_t bid = nextPageBid_++;
            uint64_t ib = Allocate(g_.page, g_.page);
            WritePage(ib, page, ptype, bid);
            uint64_t key = n > 0 ? entries[i].first : 0;
            std::string e;
            AppendId(e, key);
            AppendId(e, bid);
            AppendId(e, ib);
            up.emplace_back(key, e);
            i += n;
        } while (i < entries.size());
        // The root is the last page allocated, so its offset is pos_ minus one page and its BID
        // the last one issued.
        if (up.size() == 1) return {nextPageBid_ - 1, pos_ - g_.page};
        entries = std::move(up);
        ++level;
        size = static_cast<uint8_t>(3 * IdSize());
        max = static_cast<uint16_t>(EntryBytes() / size);
    }
}

namespace {

// Magic, client "SM" (a PST; "SO" and client version 12 in an OST, as
// Outlook writes them), format version, client version 19, platforms.
std::string HeaderStart(size_t size, uint16_t version) {
    // Version 36 marks the 4K layout, 23 Unicode and 14 ANSI, as the header builders pass them.
    const bool ost = version == 36;
    std::string h(size, '\0');
    std::memcpy(h.data(), "!BDN", 4);
    h[8] = 'S';
    h[9] = ost ? 'O' : 'M';
    Append(h, 10, version);
    Append(h, 12, uint16_t{ost ? uint16_t{12} : uint16_t{19}});
    h[14] = 1;
    h[15] = 1;
    return h;
}

// Next free index per NID type: one past the highest in use, but at least the type's default,
// 0x400 where none is listed. maxIndex[4] = 0x20000 gives 0x20001; maxIndex[4] = 5 gives 0x10000.
uint32_t NextIndex(int type, const uint32_t maxIndex[32]) {
    const uint32_t defaults[32] = {0x400, 0x400, 0x400, 0x4000, 0x10000, 0x400, 0x400, 0x400, 0x8000};
    return std::max(defaults[type] ? defaults[type] : 0x400u, maxIndex[type] + 1);
}

}  // namespace

// Both CRCs are computed last, over fields already placed: 471 bytes from offset 8, then 516 bytes
// from offset 8, which reaches the crypt byte at 513 and nextBid_ at 516.
std::string NdbWriter::UnicodeHeader(uint64_t eof, uint64_t freeBytes, std::pair<uint64_t, uint64_t> nbt,
                                     std::pair<uint64_t, uint64_t> bbt, const uint32_t maxIndex[32]) const {
    std::string h = HeaderStart(kHeaderSize, fourK_ ? 36 : 23);
    Append(h, 32, nextPageBid_);
    Append(h, 40, uint32_t{0x5047454E});
    for (int t = 0; t < 32; ++t) Append(h, 44 + 4 * static_cast<size_t>(t), NextIndex(t, maxIndex));
    Append(h, 184, eof);
    Append(h, 192, SpanStart(amaps_.size() - 1));
    Append(h, 200, freeBytes);
    Append(h, 216, nbt.first);
    Append(h, 224, nbt.second);
    Append(h, 232, bbt.first);
    Append(h, 240, bbt.second);
    h[248] = 2;
    std::memset(h.data() + 256, 0xFF, 256);
    h[512] = static_cast<char>(0x80);
    h[513] = static_cast<char>(crypt_);
    Append(h, 516, nextBid_);
    Append(h, 4, Crc32(h.data() + 8, 471));
    Append(h, 524, Crc32(h.data() + 8, 516));
    return h;
}

std::string NdbWriter::AnsiHeader(uint64_t eof, uint64_t freeBytes, std::pair<uint64_t, uint64_t> nbt,
                                  std::pair<uint64_t, uint64_t> bbt, const uint32_t maxIndex[32]) const {
    // 32-bit fields and a single CRC over 471 bytes from offset 8.
    std::string h = HeaderStart(512, 14);
    Append(h, 24, static_cast<uint32_t>(nextBid_));
    Append(h, 28, static_cast<uint32_t>(nextPageBid_));
    Append(h, 32, uint32_t{0x5047454E});
    for (int t = 0; t < 32; ++t) Append(h, 36 + 4 * static_cast<size_t>(t), NextIndex(t, maxIndex));
    Append(h, 168, static_cast<uint32_t>(eof));
    Append(h, 172, static_cast<uint32_t>(SpanStart(amaps_.size() - 1)));
    Append(h, 176, static_cast<uint32_t>(freeBytes));
    Append(h, 184, static_cast<uint32_t>(nbt.first));
    Append(h, 188, static_cast<uint32_t>(nbt.second));
    Append(h, 192, static_cast<uint32_t>(bbt.first));
    Append(h, 196, static_cast<uint32_t>(bbt.second));
    h[200] = 2;
    std::memset(h.data() + 204, 0xFF, 256);
    h[460] = static_cast<char>(0x80);
    h[461] = static_cast<char>(crypt_);
    Append(h, 4, Crc32(h.data() + 8, 471));
    return h;
}

bool NdbWriter::Finish() {
    // False when the file never opened or Finish already ran.
    if (fd_ < 0) return false;
    std::vector<std::pair<uint64_t, std::string>> nbt, bbt;
    uint32_t maxIndex[32] = {};
    // Node entries: nid, data BID, subnode BID, parent and, in Unicode, 4 padding bytes, 32 bytes
    // or 16 in ANSI. The low 5 bits of a NID are its type, the rest its index: 0x21 is index 1 of
    // type 1.
    for (const auto& [nid, n] : nodes_) {
        std::string e;
        AppendId(e, nid);
        AppendId(e, n.bidData);
        AppendId(e, n.bidSub);
        Append(e, n.parent);
        if (!ansi_) Append(e, uint32_t{0});
        nbt.emplace_back(nid, e);
        maxIndex[nid & 0x1F] = std::max(maxIndex[nid & 0x1F], nid >> 5);
    }
    // Block entries: BID, offset, cb and a count of 2, 24 bytes in Unicode, 12 in ANSI. Both maps
    // iterate in key order, as WriteTree needs.
    for (const auto& [bid, b] : blocks_) {
        std::string e;
        AppendId(e, bid);
        AppendId(e, b.ib);
        Append(e, b.cb);
        Append(e, uint16_t{2});
        if (!ansi_) Append(e, uint32_t{0});
        bbt.emplace_back(bid, e);
    }
    const uint8_t nbtEntry = ansi_ ? 16 : 32, bbtEntry = ansi_ ? 12 : 24;
    // Leaf pages hold 488 / 32 = 15 node entries and 488 / 24 = 20 block entries in Unicode files.
    auto nbtRoot = WriteTree(kPtypeNbt, nbt, nbtEntry, static_cast<uint16_t>(EntryBytes() / nbtEntry));
    // Tree pages get no block entries, since bbt was filled before either tree was written.
    auto bbtRoot = WriteTree(kPtypeBbt, bbt, bbtEntry, static_cast<uint16_t>(EntryBytes() / bbtEntry));
    // Nothing written later moves the end: the density list sits before firstAMap and map pages
    // fill space each span reserved.
    uint64_t eof = pos_;

    std::string dlist;
    WritePage(g_.dlist, dlist, kPtypeDList, nextPageBid_++);
    uint64_t freeBytes = 0;
    for (size_t span = 0; span < amaps_.size(); ++span) {
        // ANSI AMaps prefix the bitmap with 4 zero bytes. Every clear bit counts as free, past eof
        // too: a byte 0xF0 adds 4 * 64 = 256 bytes with 64-byte slots.
        std::string page = ansi_ ? std::string(4, '\0') + amaps_[span] : amaps_[span];
        for (unsigned char c : amaps_[span]) freeBytes += g_.slot * (8 - static_cast<unsigned>(__builtin_popcount(c)));
        WritePage(SpanStart(span), page, kPtypeAMap, SpanStart(span));
        if (span % 8 == 0 && !fourK_) {
            // PMaps are written with every bit set.
            std::string pmap = ansi_ ? std::string(4, '\0') + std::string(496, '\xFF') : std::string(496, '\xFF');
            WritePage(SpanStart(span) + g_.page, pmap, kPtypePMap, SpanStart(span) + g_.page);
        }
    }

    // The header comes last, once roots, eof and free space are known.
    std::string h = ansi_ ? AnsiHeader(eof, freeBytes, nbtRoot, bbtRoot, maxIndex)
                          : UnicodeHeader(eof, freeBytes, nbtRoot, bbtRoot, maxIndex);
    WriteAt(0, h.data(), h.size());
    // The size is set to eof only while no write failed; the descriptor is closed either way, and
    // fd_ cleared so the destructor does not close it again.
    if (ok_ && ::ftruncate(fd_, static_cast<off_t>(eof)) != 0)
        Fail(std::string("truncate failed: ") + std::strerror(errno));
    if (::close(fd_) != 0) Fail(std::string("close failed: ") + std::strerror(errno));
    fd_ = -1;
    return ok_;
}

}  // namespace Talvex::PstGen
