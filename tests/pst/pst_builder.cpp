/*
 * Builds whole PST files in memory for tests, in the ANSI, Unicode and 4K Unicode layouts, with
 * optional encryption and, for 4K, compression. PropertyNode and TableNode turn property lists and
 * row sets into heap pages and subnodes. BuildPst then has a Writer place every node's data and
 * subnode blocks after the header area, build the node and block B-trees from what was written,
 * and fill in the header last. The Writer holds the growing file, the next block and page ids, and
 * a record of every block written, which becomes the block B-tree. Each CRC is computed only once
 * the bytes it covers are final; the Fix…Crc helpers let tests restore checksums after editing a
 * file.
 */
#include "tests/pst/pst_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/pst/ndb/crc.h"
#include "platform/pst/ndb/crypt.h"

namespace Talvex::PstTest {
namespace {

using namespace Talvex::Pst;

// Writes the low n bytes of v little-endian at `at`, first growing the buffer with zeros if it is
// too short, so a field can be written past the current end.
void Put(Bytes& b, size_t at, uint64_t v, size_t n) {
    if (b.size() < at + n) b.resize(at + n);
    for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void Append(Bytes& b, uint64_t v, size_t n) { Put(b, b.size(), v, n); }

bool Wide(FileFormat f) { return f != FileFormat::Ansi; }
size_t PageSize(FileFormat f) { return f == FileFormat::Unicode4K ? 4096 : 512; }
// The largest data block payload for each format; callers split longer values at this size unless
// BuildOptions.maxBlock is nonzero.
size_t MaxBlock(FileFormat f) { return f == FileFormat::Ansi ? 8180 : 8176; }

// A heap-on-node of one page: allocations in order, HIDs 0x20, 0x40, ...
Bytes HeapPage(uint8_t clientSig, const std::vector<Bytes>& allocs) {
    // The first 12 bytes are the page header, filled in at the end once the page map's offset is
    // known.
    Bytes b(12, 0);
    // Holds each allocation's start and, after the loop, the end of the last one, so n allocations
    // give n+1 entries; e.g. one 5-byte allocation gives {12, 17}.
    std::vector<uint16_t> offsets{12};
    for (const auto& a : allocs) {
        b.insert(b.end(), a.begin(), a.end());
        offsets.push_back(uint16_t(b.size()));
    }
    // The map starts on an even offset; in that example the size 17 becomes 18.
    if (b.size() % 2) b.push_back(0);
    size_t map = b.size();
    // Map: the allocation count, a zero 2-byte field, then the n+1 offsets, so an allocation ends
    // where the next entry starts.
    Append(b, allocs.size(), 2);
    Append(b, 0, 2);
    for (uint16_t o : offsets) Append(b, o, 2);
    // Header: the map's offset at 0, the 0xEC byte at 2 and the caller's client signature at 3.
    Put(b, 0, map, 2);
    b[2] = 0xEC;
    b[3] = clientSig;
    Put(b, 4, 0x20, 4);  // user root = first allocation
    return b;
}

// Allocation index i gives HID (i+1) << 5: index 0 is 0x20 and index 3 is 0x80, in the order
// HeapPage lays out the allocations.
Hid HidOf(size_t allocIndex0) { return Hid((allocIndex0 + 1) << 5); }

// Bytes a value of this type takes in a table row; any type not listed, such as strings and
// binaries, takes a 4-byte reference to heap or subnode data.
size_t CellSize(PropType t) {
    switch (t) {
    case PropType::Int16: return 2;
    case PropType::Boolean: return 1;
    case PropType::Int32:
    case PropType::Float32:
    case PropType::ErrorCode: return 4;
    case PropType::Float64:
    case PropType::Currency:
    case PropType::FloatingTime:
    case PropType::Int64:
    case PropType::Time: return 8;
    default: return 4;  // HNID
    }
}

// Types whose value fits the 4-byte value field of a property record; 8-byte types do not, so
// PropertyNode stores them as heap allocations.
bool Inline(PropType t) {
    return t == PropType::Int16 || t == PropType::Boolean || t == PropType::Int32 || t == PropType::Float32 ||
           t == PropType::ErrorCode;
}

// Appends blocks and B-tree pages to one growing file; the two counters hand out ids in increasing
// order, and bbt records where each block landed.
struct Writer {
    BuildOptions o;
    Bytes file;
    // Block ids step by 4, which leaves the low two bits free for the flag WriteBlock adds to
    // internal blocks; e.g. 4, 8, then 0xC|2 = 0xE for an internal one.
    uint64_t nextBid = 4;
    // Page ids come from their own counter and step by 1.
    uint64_t nextPageBid = 0x100;
    struct BbtEntry {
        uint64_t bid, ib;
        uint32_t cb;
    };
    std::vector<BbtEntry> bbt;

    // Blocks start on 64-byte boundaries (512 in 4K files) and end in a trailer of 12, 16 or 24
    // bytes, depending on the format.
    size_t Align() const { return o.format == FileFormat::Unicode4K ? 512 : 64; }
    size_t TrailerSize() const { return o.format == FileFormat::Ansi ? 12 : o.format == FileFormat::Unicode ? 16 : 24; }

    // Writes one block and returns its id; internal blocks get the 2 flag in their id and are
    // neither compressed nor encrypted.
    uint64_t WriteBlock(Bytes data, bool internal) {
        uint64_t bid = nextBid | (internal ? 2 : 0);
        nextBid += 4;
        size_t inflated = data.size();
        if (!internal) {
            // Compression applies only to 4K files with compress set, and the result is kept only
            // if smaller; `inflated` still keeps the original size for the trailer.
            if (o.compress && o.format == FileFormat::Unicode4K) {
                uLongf n = compressBound(data.size());
                Bytes z(n);
                compress2(z.data(), &n, data.data(), data.size(), 6);
                z.resize(n);
                if (z.size() < data.size()) data = std::move(z);
            }
            // Encryption runs after compression; the cyclic key is the block id's low 32 bits, so
            // the stored bytes depend on the id.
            if (o.crypt == CryptMethod::Permute) PermuteEncode(data.data(), data.size());
            else if (o.crypt == CryptMethod::Cyclic) CyclicCrypt(data.data(), data.size(), uint32_t(bid));
        }
        // E.g. a Unicode file of 0x430 bytes and 100 data bytes: ib = 0x440, total = (100 + 16 +
        // 63) / 64 * 64 = 128, and the trailer starts at ib + 112.
        size_t ib = (file.size() + Align() - 1) / Align() * Align();
        size_t total = (data.size() + TrailerSize() + Align() - 1) / Align() * Align();
        // The resize zero-fills the padding between the data and the trailer.
        file.resize(ib + total, 0);
        std::memcpy(&file[ib], data.data(), data.size());
        size_t t = ib + total - TrailerSize();
        // The trailer starts with the stored size, then a signature derived from the offset and
        // the id.
        Put(file, t, data.size(), 2);
        Put(file, t + 2, PstSignature(ib, bid), 2);
        // The CRC covers the bytes as stored, after compression and encryption, which is also what
        // FixBlockCrc recomputes.
        uint32_t crc = PstCrc(data.data(), data.size());
        if (o.format == FileFormat::Ansi) {
            Put(file, t + 4, bid, 4);
            Put(file, t + 8, crc, 4);
        } else {
            Put(file, t + 4, crc, 4);
            Put(file, t + 8, bid, 8);
            // Only 4K trailers record the size before compression.
            if (o.format == FileFormat::Unicode4K) Put(file, t + 18, inflated, 2);
        }
        // The block B-tree gets the stored size, which is smaller than the original when
        // compression was kept.
        bbt.push_back({bid, ib, uint32_t(data.size())});
        return bid;
    }

    // No blocks give id 0, and one block is written as it is. More than one are written first and
    // then listed by an internal block: 0x01 0x01, a 2-byte count, a 4-byte total, then each id at
    // 4 or 8 bytes. E.g. 9000 bytes split 8176/824 give count 2 and total 9000.
    uint64_t WriteData(const std::vector<Bytes>& blocks) {
        if (blocks.empty()) return 0;
        if (blocks.size() == 1) return WriteBlock(blocks[0], false);
        Bytes x{0x01, 0x01};
        Append(x, blocks.size(), 2);
        size_t total = 0;
        for (const auto& b : blocks) total += b.size();
        Append(x, total, 4);
        for (const auto& b : blocks) Append(x, WriteBlock(b, false), Wide(o.format) ? 8 : 4);
        return WriteBlock(x, true);
    }

    // Lists subnodes in nid order as (nid, data id, subnode id) at the format's width. Each
    // subnode's data and nested subnodes are written, recursively, before the block that lists
    // them, so every id exists when it is appended. Wide formats add 4 zero bytes after the count.
    uint64_t WriteSubnodes(const std::vector<BNode>& subs) {
        if (subs.empty()) return 0;
        std::vector<BNode> sorted = subs;
        std::sort(sorted.begin(), sorted.end(), [](const BNode& a, const BNode& b) { return a.nid < b.nid; });
        const size_t w = Wide(o.format) ? 8 : 4;
        Bytes sl{0x02, 0x00};
        Append(sl, sorted.size(), 2);
        if (Wide(o.format)) Append(sl, 0, 4);
        for (const auto& s : sorted) {
            uint64_t data = WriteData(s.blocks);
            uint64_t sub = WriteSubnodes(s.subnodes);
            Append(sl, s.nid, w);
            Append(sl, data, w);
            Append(sl, sub, w);
        }
        return WriteBlock(sl, true);
    }

    // One B-tree level of pages; returns (first key, bid, ib) of each page.
    struct PageRef {
        uint64_t key, bid, ib;
    };
    // Writes one level as consecutive pages aligned to the page size; perPage is capped at 255
    // because the non-4K counts are single bytes. E.g. 32-byte Unicode node entries fit 488 / 32 =
    // 15 per page.
    std::vector<PageRef> WritePages(uint8_t ptype, unsigned level,
                                    const std::vector<std::pair<uint64_t, Bytes>>& entries, size_t entrySize) {
        const size_t P = PageSize(o.format);
        const size_t area = o.format == FileFormat::Ansi ? 496 : o.format == FileFormat::Unicode ? 488 : 4056;
        const size_t perPage = std::min<size_t>(area / entrySize, o.format == FileFormat::Unicode4K ? 4056 : 255);
        std::vector<PageRef> refs;
        // With no entries the loop still runs once and writes an empty page keyed 0, so every tree
        // has a root.
        for (size_t start = 0; start < entries.size() || (start == 0 && entries.empty()); start += perPage) {
            size_t n = std::min(perPage, entries.size() - start);
            size_t ib = (file.size() + P - 1) / P * P;
            file.resize(ib + P, 0);
            for (size_t i = 0; i < n; ++i)
                std::memcpy(&file[ib + i * entrySize], entries[start + i].second.data(), entrySize);
            uint64_t bid = nextPageBid++;
            if (o.format == FileFormat::Unicode4K) {
                // The entry count, capacity, entry size and level follow the entry area; 4K pages
                // keep the count and capacity in 2 bytes each.
                Put(file, ib + 4056, n, 2);
                Put(file, ib + 4058, perPage, 2);
                file[ib + 4060] = uint8_t(entrySize);
                file[ib + 4061] = uint8_t(level);
            } else {
                file[ib + area] = uint8_t(n);
                file[ib + area + 1] = uint8_t(perPage);
                file[ib + area + 2] = uint8_t(entrySize);
                file[ib + area + 3] = uint8_t(level);
            }
            size_t t = o.format == FileFormat::Ansi ? 500 : o.format == FileFormat::Unicode ? 496 : 4072;
            // Page trailer: the page type twice, a signature from the offset and the page id, then
            // the page id.
            file[ib + t] = file[ib + t + 1] = ptype;
            Put(file, ib + t + 2, PstSignature(ib, bid), 2);
            if (o.format == FileFormat::Ansi) Put(file, ib + 504, bid, 4);
            else Put(file, ib + t + 8, bid, 8);
            // Runs after the entries and counts are in place, because the CRC covers them.
            FixPageCrc(file, ib, o.format);
            refs.push_back({n ? entries[start].first : 0, bid, ib});
            if (entries.empty()) break;
        }
        return refs;
    }

    // Builds the tree from the leaves upward: each level's pages become branch entries (first key,
    // page id, offset, each w bytes) on the next level, until one page, the root, remains. E.g. 40
    // Unicode node entries make leaf pages of 15, 15 and 10, then a level-1 root with 3 entries.
    PageRef WriteTree(uint8_t ptype, std::vector<std::pair<uint64_t, Bytes>> leaves, size_t leafSize) {
        const size_t w = Wide(o.format) ? 8 : 4;
        auto refs = WritePages(ptype, 0, leaves, leafSize);
        unsigned level = 1;
        while (refs.size() > 1) {
            std::vector<std::pair<uint64_t, Bytes>> branch;
            for (const auto& r : refs) {
                Bytes e;
                Append(e, r.key, w);
                Append(e, r.bid, w);
                Append(e, r.ib, w);
                branch.push_back({r.key, e});
            }
            refs = WritePages(ptype, level++, branch, 3 * w);
        }
        return refs[0];
    }
};

}  // namespace

// Appends a zero byte after each byte, which yields the intended UTF-16LE only for ASCII input.
Bytes Utf16(const std::string& ascii) {
    Bytes b;
    for (char c : ascii) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    return b;
}

Bytes Le(uint64_t v, size_t n) {
    Bytes b;
    Append(b, v, n);
    return b;
}

// Builds a property context: heap allocation 0 is the B-tree header, allocation 1 holds the 8-byte
// records (2-byte id, 2-byte type, 4-byte value) in id order, and allocations from 2 on hold the
// values that are neither inline nor in subnodes.
BNode PropertyNode(Nid nid, Nid parent, std::vector<BProp> props, const BuildOptions& o) {
    std::sort(props.begin(), props.end(), [](const BProp& a, const BProp& b) { return a.id < b.id; });
    BNode node{nid, parent, {}, {}};
    std::vector<Bytes> values;
    Bytes records;
    // Each property stored in a subnode gets its own nid, stepping by 0x20 from this start.
    Nid nextSub = 0x1F + (0x400 << 5);
    for (const auto& p : props) {
        Append(records, p.id, 2);
        Append(records, uint16_t(p.type), 2);
        if (Inline(p.type)) {
            uint32_t v = 0;
            // Inline values are packed little-endian from at most their first 4 bytes; e.g. a
            // Boolean given as Le(1, 1) becomes 1.
            for (size_t i = 0; i < p.value.size() && i < 4; ++i) v |= uint32_t(p.value[i]) << (8 * i);
            Append(records, v, 4);
        } else if (p.subnode) {
            Nid sub = nextSub;
            nextSub += 0x20;
            BNode s{sub, 0, {}, {}};
            // Splits the value into blocks of maxBlock, or of the format's limit when that is 0;
            // e.g. 9000 bytes in a Unicode file give 8176 and 824.
            size_t max = o.maxBlock ? o.maxBlock : MaxBlock(o.format);
            for (size_t off = 0; off < p.value.size(); off += max)
                s.blocks.emplace_back(p.value.begin() + off, p.value.begin() + std::min(p.value.size(), off + max));
            node.subnodes.push_back(std::move(s));
            Append(records, sub, 4);
        } else if (p.value.empty()) {
            // An empty value that is not inline stores reference 0 and takes no allocation.
            Append(records, 0, 4);
        } else {
            // The next value's HID is that of allocation 2 plus the values so far: 0x60 for the
            // first, 0x80 for the second.
            Append(records, HidOf(2 + values.size()), 4);
            values.push_back(p.value);
        }
    }
    // Names allocation 1 as the root; the 2 and the 6 match the record's 2-byte id and its 6 bytes
    // of type and value.
    Bytes bth{0xB5, 2, 6, 0};
    Append(bth, HidOf(1), 4);
    std::vector<Bytes> allocs{bth, records};
    allocs.insert(allocs.end(), values.begin(), values.end());
    node.blocks.push_back(HeapPage(0xBC, allocs));
    return node;
}

// Builds a table context: heap allocations 0 to 3 are the table info, the index header, the index
// records and the row matrix, followed by referenced cell values; with rowsInSubnode the rows go
// to a subnode.
BNode TableNode(Nid nid, const BTable& t, const BuildOptions& o) {
    struct Col {
        uint32_t tag;
        size_t size, offset = 0;
        uint8_t bit;
        int index;  // -1 row id, -2 row version, else index into row cells
    };
    // The row id and version columns come first, with existence bits 0 and 1; caller tag i gets
    // bit 2 + i.
    std::vector<Col> cols{{0x67F20003, 4, 0, 0, -1}, {0x67F30003, 4, 0, 1, -2}};
    for (size_t i = 0; i < t.tags.size(); ++i)
        cols.push_back({t.tags[i], CellSize(TypeOfTag(t.tags[i])), 0, uint8_t(2 + i), int(i)});
    // Row id and version first, then the other 8- and 4-byte cells, then
    // 2-byte, then 1-byte cells, then the existence bitmap.
    cols[0].offset = 0;
    cols[1].offset = 4;
    size_t off = 8;
    uint16_t ends[3] = {0, 0, 0};
    const size_t sizes[3][2] = {{8, 4}, {2, 2}, {1, 1}};
    // Each pass places the columns of its sizes after the ones before and records the running end.
    // E.g. tags Int32, String, String: pass 0 puts them at 8, 12 and 16, so ends is {20, 20, 20}.
    // Row id and version are skipped because their offsets are fixed.
    for (int pass = 0; pass < 3; ++pass) {
        for (auto& c : cols) {
            if (c.index < 0 || (c.size != sizes[pass][0] && c.size != sizes[pass][1])) continue;
            c.offset = off;
            off += c.size;
        }
        ends[pass] = uint16_t(off);
    }
    const size_t ceb = off;
    // Adds one existence bit per column, rounded up to whole bytes: 20 + (5 + 7) / 8 = 21 in that
    // example.
    const size_t rowSize = ceb + (cols.size() + 7) / 8;

    std::vector<Bytes> values;  // heap allocations after the fixed four
    Bytes matrix;
    for (const auto& row : t.rows) {
        Bytes r(rowSize, 0);
        Put(r, 0, row.id, 4);
        // The bitmap is filled from the high bit down, so 0xC0 sets bits 0 and 1.
        r[ceb] |= 0xC0;  // row id and version exist
        for (const auto& c : cols) {
            if (c.index < 0) continue;
            // Each row needs a cell slot for every tag; an empty optional leaves the bit clear and
            // the cell zero.
            const auto& cell = row.cells[size_t(c.index)];
            if (!cell) continue;
            r[ceb + c.bit / 8] |= uint8_t(0x80 >> (c.bit % 8));
            // 4-byte reference cells point to value allocations from index 4 on, since 0 to 3 are
            // fixed; an empty value stores 0.
            if (!Inline(TypeOfTag(c.tag)) && CellSize(TypeOfTag(c.tag)) == 4) {
                Put(r, c.offset, cell->empty() ? 0 : HidOf(4 + values.size()), 4);
                if (!cell->empty()) values.push_back(*cell);
            } else {
                // Other cells, 8-byte ones included, are copied into the row and cut to the
                // column's size.
                std::memcpy(&r[c.offset], cell->data(), std::min(cell->size(), c.size));
            }
        }
        matrix.insert(matrix.end(), r.begin(), r.end());
    }
    BNode node{nid, 0, {}, {}};
    uint32_t rowsHnid = 0;
    if (!t.rows.empty()) {
        if (t.rowsInSubnode) {
            // Rows never straddle blocks; full blocks are padded.
            size_t max = o.maxBlock ? o.maxBlock : MaxBlock(o.format);
            // E.g. rowSize 21 and a limit of 8176 give 389 rows per block.
            size_t perBlock = max / rowSize;
            // This nid is fixed, so a table node has at most one row subnode.
            BNode s{0x1F + (0x7FF << 5), 0, {}, {}};
            for (size_t i = 0; i < t.rows.size(); i += perBlock) {
                size_t n = std::min(perBlock, t.rows.size() - i);
                Bytes b(matrix.begin() + i * rowSize, matrix.begin() + (i + n) * rowSize);
                if (i + n < t.rows.size()) b.resize(max, 0);
                s.blocks.push_back(b);
            }
            rowsHnid = s.nid;
            node.subnodes.push_back(std::move(s));
        } else {
            // Otherwise the rows are allocation 3, the matrix.
            rowsHnid = HidOf(3);
        }
    }
    // Row numbers in the index take 2 bytes in ANSI files and 4 otherwise.
    const size_t indexEnt = o.format == FileFormat::Ansi ? 2 : 4;
    // Table info: signature, column count, the three ends, the row size, the index header's HID,
    // the rows reference and a zero 4-byte field; the column descriptors follow in tag order.
    Bytes tcinfo{0x7C, uint8_t(cols.size())};
    Append(tcinfo, ends[0], 2);
    Append(tcinfo, ends[1], 2);
    Append(tcinfo, ends[2], 2);
    Append(tcinfo, rowSize, 2);
    Append(tcinfo, HidOf(1), 4);
    Append(tcinfo, rowsHnid, 4);
    Append(tcinfo, 0, 4);
    std::vector<Col> sorted = cols;
    std::sort(sorted.begin(), sorted.end(), [](const Col& a, const Col& b) { return a.tag < b.tag; });
    for (const auto& c : sorted) {
        Append(tcinfo, c.tag, 4);
        Append(tcinfo, c.offset, 2);
        tcinfo.push_back(uint8_t(c.size));
        tcinfo.push_back(c.bit);
    }
    Bytes indexHeader{0xB5, 4, uint8_t(indexEnt), 0};
    // An empty table gets root 0 and no index records.
    Append(indexHeader, t.rows.empty() ? 0 : HidOf(2), 4);
    std::vector<std::pair<uint32_t, uint32_t>> index;
    for (size_t i = 0; i < t.rows.size(); ++i) index.push_back({t.rows[i].id, uint32_t(i)});
    // Sorted by row id; each entry keeps its row's position in the matrix.
    std::sort(index.begin(), index.end());
    Bytes indexRecords;
    for (auto [id, row] : index) {
        Append(indexRecords, id, 4);
        Append(indexRecords, row, indexEnt);
    }
    // An empty allocation 3 keeps the value HIDs at 4 and up even when the rows live in a subnode.
    std::vector<Bytes> allocs{tcinfo, indexHeader, indexRecords, t.rowsInSubnode ? Bytes{} : matrix};
    allocs.insert(allocs.end(), values.begin(), values.end());
    node.blocks.push_back(HeapPage(0x7C, allocs));
    return node;
}

// Writes each node's data and subnodes in nid order, collecting node entries: nid, data id and
// subnode id at the format's width, then a 4-byte parent and, when wide, 4 zero bytes. Block
// entries come from every block written. Both trees go after all the data, and the header is
// filled in last.
Bytes BuildPst(std::vector<BNode> nodes, const BuildOptions& o) {
    Writer w;
    w.o = o;
    const bool wide = Wide(o.format);
    const size_t hs = wide ? 564 : 512;
    // The zeroed header area comes first, so the first block lands right after it.
    w.file.assign(o.format == FileFormat::Unicode4K ? 0x1000 : 0x400, 0);
    std::sort(nodes.begin(), nodes.end(), [](const BNode& a, const BNode& b) { return a.nid < b.nid; });
    const size_t ws = wide ? 8 : 4;
    std::vector<std::pair<uint64_t, Bytes>> nbt;
    for (const auto& n : nodes) {
        Bytes e;
        Append(e, n.nid, ws);
        Append(e, w.WriteData(n.blocks), ws);
        Append(e, w.WriteSubnodes(n.subnodes), ws);
        Append(e, n.parent, 4);
        if (wide) Append(e, 0, 4);
        nbt.push_back({n.nid, e});
    }
    // Orders the block entries by id, as the node entries are ordered by nid, since pages are
    // keyed by their first entry.
    std::sort(w.bbt.begin(), w.bbt.end(), [](const auto& a, const auto& b) { return a.bid < b.bid; });
    std::vector<std::pair<uint64_t, Bytes>> bbt;
    for (const auto& b : w.bbt) {
        Bytes e;
        Append(e, b.bid, ws);
        Append(e, b.ib, ws);
        Append(e, b.cb, 2);
        Append(e, 2, 2);
        if (wide) Append(e, 0, 4);
        bbt.push_back({b.bid, e});
    }
    // The entry sizes match what the loops appended: 8+8+8+4+4 or 4+4+4+4 for nodes, 8+8+2+2+4 or
    // 4+4+2+2 for blocks.
    auto nbtRoot = w.WriteTree(0x81, nbt, wide ? 32 : 16);
    auto bbtRoot = w.WriteTree(0x80, bbt, wide ? 24 : 12);
    Bytes& f = w.file;
    std::memcpy(&f[0], "!BDN", 4);
    f[8] = 'S';
    f[9] = 'M';
    Put(f, 10, o.format == FileFormat::Ansi ? 14 : o.format == FileFormat::Unicode ? 23 : 36, 2);
    Put(f, 12, 19, 2);
    f[14] = f[15] = 1;
    const size_t root = wide ? 180 : 164;
    // The counters now hold ids beyond every one handed out, and they go to format-specific
    // offsets.
    if (wide) {
        Put(f, 32, w.nextPageBid, 8);
        Put(f, 516, w.nextBid, 8);
    } else {
        Put(f, 24, w.nextBid, 4);
        Put(f, 28, w.nextPageBid, 4);
    }
    // Written after both trees, so the size covers the whole file.
    Put(f, root + 4, f.size(), ws);
    Put(f, root + 4 + 4 * ws, nbtRoot.bid, ws);
    Put(f, root + 4 + 5 * ws, nbtRoot.ib, ws);
    Put(f, root + 4 + 6 * ws, bbtRoot.bid, ws);
    Put(f, root + 4 + 7 * ws, bbtRoot.ib, ws);
    f[wide ? 248 : 200] = 2;
    std::memset(&f[wide ? 256 : 204], 0xFF, 256);
    f[wide ? 512 : 460] = 0x80;
    // The encryption method is stored as the CryptMethod's value.
    f[wide ? 513 : 461] = uint8_t(o.crypt);
    (void)hs;
    // Runs last, because both header CRCs cover the fields written above.
    FixHeaderCrc(f, o.format);
    return f;
}

// Each page's CRC covers the bytes before its CRC field: 500 in ANSI, 496 in Unicode, 4072 in 4K.
void FixPageCrc(Bytes& f, uint64_t ib, FileFormat fmt) {
    switch (fmt) {
    case FileFormat::Ansi: Put(f, ib + 508, PstCrc(&f[ib], 500), 4); break;
    case FileFormat::Unicode: Put(f, ib + 500, PstCrc(&f[ib], 496), 4); break;
    case FileFormat::Unicode4K: Put(f, ib + 4076, PstCrc(&f[ib], 4072), 4); break;
    }
}

// Recomputes WriteBlock's layout from the stored size cb; e.g. Unicode, cb 100: total 128 and
// trailer at ib + 112, so the CRC goes to ib + 116.
void FixBlockCrc(Bytes& f, uint64_t ib, uint32_t cb, FileFormat fmt) {
    size_t trailer = fmt == FileFormat::Ansi ? 12 : fmt == FileFormat::Unicode ? 16 : 24;
    size_t align = fmt == FileFormat::Unicode4K ? 512 : 64;
    size_t total = (cb + trailer + align - 1) / align * align;
    size_t t = ib + total - trailer;
    Put(f, fmt == FileFormat::Ansi ? t + 8 : t + 4, PstCrc(&f[ib], cb), 4);
}

void FixHeaderCrc(Bytes& f, FileFormat fmt) {
    // One CRC covers 471 bytes from offset 8; wide formats also store one over 516 bytes from
    // offset 8 at 524.
    Put(f, 4, PstCrc(&f[8], 471), 4);
    if (fmt != FileFormat::Ansi) Put(f, 524, PstCrc(&f[8], 516), 4);
}

// Builds a root folder, a top folder and an Inbox holding the messages; the last one is left out
// of the Inbox's table and count when unlistLast is set. Each message gets one recipient, plus one
// attachment when it names one, and the code page goes into the store and every message.
Bytes BuildSimpleStore(const std::vector<SimpleMessage>& messages, const BuildOptions& o, uint32_t codePage,
                       bool unlistLast) {
    const bool ansi = o.format == FileFormat::Ansi;
    const PropType text = ansi ? PropType::String8 : PropType::String;
    auto enc = [&](const std::string& s) { return ansi ? Str(s) : Utf16(s); };
    const Bytes recordKey{0x1B, 0x58, 0xBD, 0x4D, 0xF3, 0xD3, 0x78, 0x4F,
                          0xAB, 0x15, 0xD7, 0xA8, 0x87, 0xF6, 0xF5, 0x38};
    // Entry id: 4 zero bytes, the record key, then the nid in 4 little-endian bytes, the layout
    // MakePstEntryId builds.
    auto entryId = [&](Nid nid) {
        Bytes e(4, 0);
        e.insert(e.end(), recordKey.begin(), recordKey.end());
        Bytes n = Le(nid, 4);
        e.insert(e.end(), n.begin(), n.end());
        return e;
    };
    const Nid top = 0x8022, inbox = 0x8042;
    std::vector<BNode> nodes;
    nodes.push_back(PropertyNode(0x21, 0,
                                 {{0x0FF9, PropType::Binary, recordKey},
                                  {0x3001, text, enc("Test store")},
                                  {0x35E0, PropType::Binary, entryId(top)},
                                  {0x3FFD, PropType::Int32, Le(codePage, 4)}},
                                 o));
    // Adds a folder's property node and its three tables; the table rows carry only their ids and
    // an empty name or subject, which sets the existence bit with reference 0.
    auto folder = [&](Nid nid, Nid parent, const std::string& name, std::vector<Nid> children,
                      const std::vector<Nid>& messages) {
        nodes.push_back(PropertyNode(nid, parent,
                                     {{0x3001, text, enc(name)},
                                      {0x3602, PropType::Int32, Le(messages.size(), 4)},
                                      {0x360A, PropType::Boolean, Le(!children.empty(), 1)},
                                      {0x3613, text, enc("IPF.Note")}},
                                     o));
        BTable h;
        h.tags = {MakeTag(0x3001, text)};
        for (Nid c : children) h.rows.push_back({c, {Bytes{}}});
        nodes.push_back(TableNode(FolderTableNid(nid, NidType::HierarchyTable), h, o));
        BTable c;
        c.tags = {MakeTag(0x0037, text)};
        c.rowsInSubnode = messages.size() > 64;  // a heap page holds 8 KB
        for (Nid m : messages) c.rows.push_back({m, {Bytes{}}});
        nodes.push_back(TableNode(FolderTableNid(nid, NidType::ContentsTable), c, o));
        nodes.push_back(TableNode(FolderTableNid(nid, NidType::AssocContentsTable), BTable{}, o));
    };
    std::vector<Nid> ids;
    // Message nids step by 0x20 from 0x200004.
    for (size_t i = 0; i < messages.size(); ++i) ids.push_back(Nid(0x200004 + 0x20 * i));
    // The root folder is its own parent.
    folder(0x122, 0x122, "", {top}, {});
    folder(top, 0x122, "Top of Personal Folders", {inbox}, {});
    std::vector<Nid> listed = ids;
    if (unlistLast && !listed.empty()) listed.pop_back();
    folder(inbox, top, "Inbox", {}, listed);
    for (size_t i = 0; i < messages.size(); ++i) {
        const SimpleMessage& m = messages[i];
        BNode msg = PropertyNode(ids[i], inbox,
                                 {{0x001A, text, enc(m.messageClass)},
                                  {0x0037, text, m.subject},
                                  {0x0039, PropType::Time, Le(0x01D1EC0A2C3F5A00ull, 8)},
                                  {0x0E07, PropType::Int32, Le(1, 4)},
                                  {0x3FFD, PropType::Int32, Le(codePage, 4)}},
                                 o);
        BTable r;
        r.tags = {MakeTag(0x0C15, PropType::Int32), MakeTag(0x3001, text), MakeTag(0x3003, text)};
        r.rows.push_back({0, {Le(1, 4), enc("Ann Example"), enc("ann@example.com")}});
        msg.subnodes.push_back(TableNode(SpecialNid::RecipientTable, r, o));
        if (!m.attachmentName.empty()) {
            // Every message uses this same attachment nid; it only has to differ within one
            // message's subnodes.
            const Nid att = 0x8025;
            BTable a;
            a.tags = {MakeTag(0x0E20, PropType::Int32), MakeTag(0x3704, text)};
            a.rows.push_back({att, {Le(m.attachmentData.size(), 4), enc(m.attachmentName)}});
            msg.subnodes.push_back(TableNode(SpecialNid::AttachmentTable, a, o));
            BNode ap = PropertyNode(att, 0,
                                    {{0x0E20, PropType::Int32, Le(m.attachmentData.size(), 4)},
                                     {0x3704, text, enc(m.attachmentName)},
                                     {0x3705, PropType::Int32, Le(1, 4)},
                                     {0x3701, PropType::Binary, m.attachmentData, m.attachmentData.size() > 3000}},
                                    o);
            msg.subnodes.push_back(std::move(ap));
        }
        nodes.push_back(std::move(msg));
    }
    return BuildPst(std::move(nodes), o);
}

}  // namespace Talvex::PstTest
