// The node database of a PST file (Unicode or ANSI), written as it is built: blocks go
// to the file as they are added, the node and block B-trees, the allocation
// maps and the header follow in Finish().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/pstgen/crypt.h"

namespace Talvex::PstGen {

constexpr size_t kMaxBlockData = 8176;  // Unicode
constexpr size_t kMaxBlockDataAnsi = 8180;

struct SubnodeEntry {
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

class NdbWriter {
public:
    // `fourK`: the 4096-byte-page layout of Outlook 2013 OST files (Unicode).
    NdbWriter(const std::string& path, Crypt crypt, bool ansi = false, bool fourK = false);
    ~NdbWriter();
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    // False once anything failed (open, write); the file is then useless.
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    bool Ansi() const { return ansi_; }
    bool FourK() const { return fourK_; }
    size_t MaxBlockData() const { return ansi_ ? kMaxBlockDataAnsi : kMaxBlockData; }

    // A node's data tree from arbitrary bytes (split into blocks).
    uint64_t AddData(const std::string& bytes);
    // A data tree whose blocks are given (each at most MaxBlockData() bytes),
    // as heaps need: heap page k is block k.
    uint64_t AddBlocks(const std::vector<std::string>& blocks);
    // A subnode tree; 0 when there are no entries.
    uint64_t AddSubnodes(std::vector<SubnodeEntry> entries);
    void AddNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parent);

    // Writes the B-trees, maps and header and closes the file.
    bool Finish();

private:
    struct Geometry {
        uint64_t page;       // B-tree and map page size
        uint64_t slot;       // bytes per allocation-map bit
        uint64_t mapBytes;   // bitmap bytes of an AMap page
        uint64_t firstAMap;  // offset of the first AMap page
        uint64_t dlist;      // offset of the density list page
        size_t trailer;      // block trailer size
        uint64_t blockAlign;
    };
    static Geometry GeometryOf(bool fourK);
    uint64_t SpanStart(size_t span) const;
    uint64_t SpanMapBytes(size_t span) const;
    size_t EntryBytes() const { return fourK_ ? 4056 : ansi_ ? 496 : 488; }  // B-tree page entry area
    struct BlockRef {
        uint64_t ib;
        uint16_t cb;
    };
    struct NodeRef {
        uint64_t bidData, bidSub;
        uint32_t parent;
    };
    uint64_t WriteBlock(std::string data, bool internal);
    uint64_t Allocate(uint64_t size, uint64_t align);
    void MarkAllocated(uint64_t ib, uint64_t size);
    void WriteAt(uint64_t ib, const void* data, size_t size);
    void WritePage(uint64_t ib, std::string& page, uint8_t ptype, uint64_t bid);
    // Writes one B-tree from its leaf entries (key, bytes); returns {bid, ib} of the root.
    std::pair<uint64_t, uint64_t> WriteTree(uint8_t ptype, const std::vector<std::pair<uint64_t, std::string>>& leaves,
                                            uint8_t leafEntrySize, uint16_t leafMax);
    void Fail(const std::string& what);
    std::string UnicodeHeader(uint64_t eof, uint64_t freeBytes, std::pair<uint64_t, uint64_t> nbt,
                              std::pair<uint64_t, uint64_t> bbt, const uint32_t maxIndex[32]) const;
    std::string AnsiHeader(uint64_t eof, uint64_t freeBytes, std::pair<uint64_t, uint64_t> nbt,
                           std::pair<uint64_t, uint64_t> bbt, const uint32_t maxIndex[32]) const;
    void AppendId(std::string& s, uint64_t id) const;  // BID/IB/NID: 4 bytes in ANSI files
    size_t IdSize() const { return ansi_ ? 4 : 8; }

    int fd_ = -1;
    Crypt crypt_;
    bool ansi_;
    bool fourK_;
    Geometry g_;
    bool ok_ = true;
    std::string error_;
    uint64_t pos_ = 0;
    uint64_t nextBid_ = 4;
    uint64_t nextPageBid_ = 0x100;
    std::vector<std::string> amaps_;  // one 496-byte bitmap per map span
    std::map<uint64_t, BlockRef> blocks_;
    std::map<uint32_t, NodeRef> nodes_;
};

}  // namespace Talvex::PstGen
