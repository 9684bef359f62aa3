#include "tools/pstgen/ndb_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Talvex::PstGen {

namespace {

constexpr uint64_t kPage = 512;
constexpr uint64_t kFirstAMap = 0x4400;
constexpr uint64_t kDList = 0x4200;
constexpr uint64_t kAMapSpan = 496 * 8 * 64;  // bytes covered by one allocation-map page
constexpr size_t kHeaderSize = 564;
constexpr uint8_t kPtypeBbt = 0x80, kPtypeNbt = 0x81, kPtypePMap = 0x83, kPtypeAMap = 0x84, kPtypeDList = 0x86;

template <typename T>
void Put(std::string& s, size_t off, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) s[off + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

template <typename T>
void Append(std::string& s, T v) {
    s.resize(s.size() + sizeof(T));
    Put(s, s.size() - sizeof(T), v);
}

uint64_t SpanStart(size_t span) { return kFirstAMap + span * kAMapSpan; }
// The map pages at the start of a span: the AMap, and every 8th span a PMap.
uint64_t SpanMapBytes(size_t span) { return span % 8 == 0 ? 2 * kPage : kPage; }

}  // namespace

NdbWriter::NdbWriter(const std::string& path, Crypt crypt) : crypt_(crypt) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        Fail("cannot create " + path + ": " + std::strerror(errno));
        return;
    }
    amaps_.emplace_back(496, '\0');
    MarkAllocated(SpanStart(0), SpanMapBytes(0));
    pos_ = SpanStart(0) + SpanMapBytes(0);
}

NdbWriter::~NdbWriter() {
    if (fd_ >= 0) ::close(fd_);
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
    for (uint64_t slot = (ib - kFirstAMap) / 64, end = (ib + size - kFirstAMap + 63) / 64; slot < end; ++slot) {
        size_t span = slot / (496 * 8);
        size_t bit = slot % (496 * 8);
        while (amaps_.size() <= span) amaps_.emplace_back(496, '\0');
        amaps_[span][bit / 8] = static_cast<char>(amaps_[span][bit / 8] | (0x80 >> (bit % 8)));
    }
}

uint64_t NdbWriter::Allocate(uint64_t size, uint64_t align) {
    uint64_t ib = (pos_ + align - 1) / align * align;
    size_t span = (ib - kFirstAMap) / kAMapSpan;
    if (ib + size > SpanStart(span + 1)) ++span;  // nothing straddles a map span
    if (span >= amaps_.size()) {  // entering a new span: its map pages come first
        amaps_.resize(span + 1, std::string(496, '\0'));
        MarkAllocated(SpanStart(span), SpanMapBytes(span));
        ib = SpanStart(span) + SpanMapBytes(span);
    }
    MarkAllocated(ib, size);
    pos_ = ib + size;
    return ib;
}

uint64_t NdbWriter::WriteBlock(std::string data, bool internal) {
    uint64_t bid = nextBid_ | (internal ? 2 : 0);
    nextBid_ += 4;
    uint16_t cb = static_cast<uint16_t>(data.size());
    if (!internal) Encrypt(crypt_, data, bid);
    uint64_t total = (data.size() + 16 + 63) / 64 * 64;
    uint64_t ib = Allocate(total, 64);
    uint32_t crc = Crc32(data.data(), data.size());
    data.resize(total, '\0');
    size_t t = total - 16;
    Put(data, t, cb);
    Put(data, t + 2, Signature(ib, bid));
    Put(data, t + 4, crc);
    Put(data, t + 8, bid);
    WriteAt(ib, data.data(), data.size());
    blocks_[bid] = {ib, cb};
    return bid;
}

uint64_t NdbWriter::AddData(const std::string& bytes) {
    std::vector<std::string> blocks;
    for (size_t off = 0; off < bytes.size(); off += kMaxBlockData) blocks.push_back(bytes.substr(off, kMaxBlockData));
    if (blocks.empty()) blocks.emplace_back();
    return AddBlocks(blocks);
}

uint64_t NdbWriter::AddBlocks(const std::vector<std::string>& blocks) {
    if (blocks.size() == 1) return WriteBlock(blocks[0], false);
    constexpr size_t kPerX = (kMaxBlockData - 8) / 8;
    std::vector<std::pair<uint64_t, uint64_t>> level;  // (bid, bytes below)
    for (const auto& b : blocks) level.emplace_back(WriteBlock(b, false), b.size());
    for (uint8_t cLevel = 1; cLevel == 1 || level.size() > 1; ++cLevel) {
        std::vector<std::pair<uint64_t, uint64_t>> up;
        for (size_t i = 0; i < level.size(); i += kPerX) {
            size_t n = std::min(kPerX, level.size() - i);
            uint64_t total = 0;
            std::string x(8, '\0');
            for (size_t k = 0; k < n; ++k) {
                Append(x, level[i + k].first);
                total += level[i + k].second;
            }
            x[0] = 0x01;
            x[1] = static_cast<char>(cLevel);
            Put(x, 2, static_cast<uint16_t>(n));
            Put(x, 4, static_cast<uint32_t>(total));
            up.emplace_back(WriteBlock(x, true), total);
        }
        level = std::move(up);
    }
    return level[0].first;
}

uint64_t NdbWriter::AddSubnodes(std::vector<SubnodeEntry> entries) {
    if (entries.empty()) return 0;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
    constexpr size_t kPerLeaf = (kMaxBlockData - 8) / 24;
    std::vector<std::pair<uint32_t, uint64_t>> leaves;  // (first nid, bid)
    for (size_t i = 0; i < entries.size(); i += kPerLeaf) {
        size_t n = std::min(kPerLeaf, entries.size() - i);
        std::string b(8, '\0');
        b[0] = 0x02;
        Put(b, 2, static_cast<uint16_t>(n));
        for (size_t k = 0; k < n; ++k) {
            Append(b, static_cast<uint64_t>(entries[i + k].nid));
            Append(b, entries[i + k].bidData);
            Append(b, entries[i + k].bidSub);
        }
        leaves.emplace_back(entries[i].nid, WriteBlock(b, true));
    }
    if (leaves.size() == 1) return leaves[0].second;
    std::string b(8, '\0');
    b[0] = 0x02;
    b[1] = 0x01;
    Put(b, 2, static_cast<uint16_t>(leaves.size()));
    for (const auto& [nid, bid] : leaves) {
        Append(b, static_cast<uint64_t>(nid));
        Append(b, bid);
    }
    if (b.size() > kMaxBlockData) {
        Fail("too many subnodes in one node");
        return 0;
    }
    return WriteBlock(b, true);
}

void NdbWriter::AddNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parent) {
    if (!nodes_.emplace(nid, NodeRef{bidData, bidSub, parent}).second) Fail("node written twice");
}

void NdbWriter::WritePage(uint64_t ib, std::string& page, uint8_t ptype, uint64_t bid) {
    page.resize(kPage, '\0');
    bool map = ptype == kPtypeAMap || ptype == kPtypePMap;
    page[496] = static_cast<char>(ptype);
    page[497] = static_cast<char>(ptype);
    Put(page, 498, static_cast<uint16_t>(map ? 0 : Signature(ib, bid)));
    Put(page, 500, Crc32(page.data(), 496));
    Put(page, 504, bid);
    WriteAt(ib, page.data(), page.size());
}

std::pair<uint64_t, uint64_t> NdbWriter::WriteTree(uint8_t ptype,
                                                   const std::vector<std::pair<uint64_t, std::string>>& leaves,
                                                   uint8_t leafEntrySize, uint8_t leafMax) {
    std::vector<std::pair<uint64_t, std::string>> entries = leaves;
    uint8_t level = 0, size = leafEntrySize, max = leafMax;
    while (true) {
        std::vector<std::pair<uint64_t, std::string>> up;
        size_t i = 0;
        do {
            size_t n = std::min<size_t>(max, entries.size() - i);
            std::string page;
            for (size_t k = 0; k < n; ++k) page += entries[i + k].second;
            page.resize(kPage, '\0');
            page[488] = static_cast<char>(n);
            page[489] = static_cast<char>(max);
            page[490] = static_cast<char>(size);
            page[491] = static_cast<char>(level);
            uint64_t bid = nextPageBid_++;
            uint64_t ib = Allocate(kPage, kPage);
            WritePage(ib, page, ptype, bid);
            uint64_t key = n > 0 ? entries[i].first : 0;
            std::string e;
            Append(e, key);
            Append(e, bid);
            Append(e, ib);
            up.emplace_back(key, e);
            i += n;
        } while (i < entries.size());
        if (up.size() == 1) return {nextPageBid_ - 1, pos_ - kPage};
        entries = std::move(up);
        ++level;
        size = 24;
        max = 20;
    }
}

bool NdbWriter::Finish() {
    if (fd_ < 0) return false;
    std::vector<std::pair<uint64_t, std::string>> nbt, bbt;
    uint32_t maxIndex[32] = {};
    for (const auto& [nid, n] : nodes_) {
        std::string e;
        Append(e, static_cast<uint64_t>(nid));
        Append(e, n.bidData);
        Append(e, n.bidSub);
        Append(e, n.parent);
        Append(e, uint32_t{0});
        nbt.emplace_back(nid, e);
        maxIndex[nid & 0x1F] = std::max(maxIndex[nid & 0x1F], nid >> 5);
    }
    for (const auto& [bid, b] : blocks_) {
        std::string e;
        Append(e, bid);
        Append(e, b.ib);
        Append(e, b.cb);
        Append(e, uint16_t{2});
        Append(e, uint32_t{0});
        bbt.emplace_back(bid, e);
    }
    auto nbtRoot = WriteTree(kPtypeNbt, nbt, 32, 15);
    auto bbtRoot = WriteTree(kPtypeBbt, bbt, 24, 20);
    uint64_t eof = pos_;

    std::string dlist;
    WritePage(kDList, dlist, kPtypeDList, nextPageBid_++);
    uint64_t freeBytes = 0;
    for (size_t span = 0; span < amaps_.size(); ++span) {
        std::string page = amaps_[span];
        for (unsigned char c : page) freeBytes += 64 * (8 - static_cast<unsigned>(__builtin_popcount(c)));
        WritePage(SpanStart(span), page, kPtypeAMap, SpanStart(span));
        if (span % 8 == 0) {
            std::string pmap(496, '\xFF');
            WritePage(SpanStart(span) + kPage, pmap, kPtypePMap, SpanStart(span) + kPage);
        }
    }

    std::string h(kHeaderSize, '\0');
    std::memcpy(h.data(), "!BDN", 4);
    h[8] = 'S';
    h[9] = 'M';
    Put(h, 10, uint16_t{23});
    Put(h, 12, uint16_t{19});
    h[14] = 1;
    h[15] = 1;
    Put(h, 32, nextPageBid_);
    Put(h, 40, uint32_t{0x5047454E});
    const uint32_t defaults[32] = {0x400, 0x400, 0x400, 0x4000, 0x10000, 0x400, 0x400, 0x400, 0x8000};
    for (int t = 0; t < 32; ++t) {
        uint32_t v = std::max(defaults[t] ? defaults[t] : 0x400u, maxIndex[t] + 1);
        Put(h, 44 + 4 * static_cast<size_t>(t), v);
    }
    Put(h, 184, eof);
    Put(h, 192, SpanStart(amaps_.size() - 1));
    Put(h, 200, freeBytes);
    Put(h, 216, nbtRoot.first);
    Put(h, 224, nbtRoot.second);
    Put(h, 232, bbtRoot.first);
    Put(h, 240, bbtRoot.second);
    h[248] = 2;
    std::memset(h.data() + 256, 0xFF, 256);
    h[512] = static_cast<char>(0x80);
    h[513] = static_cast<char>(crypt_);
    Put(h, 516, nextBid_);
    Put(h, 4, Crc32(h.data() + 8, 471));
    Put(h, 524, Crc32(h.data() + 8, 516));
    WriteAt(0, h.data(), h.size());
    if (ok_ && ::ftruncate(fd_, static_cast<off_t>(eof)) != 0) Fail(std::string("truncate failed: ") + std::strerror(errno));
    if (::close(fd_) != 0) Fail(std::string("close failed: ") + std::strerror(errno));
    fd_ = -1;
    return ok_;
}

}  // namespace Talvex::PstGen
