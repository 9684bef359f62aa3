/*
 * Builds, in memory, the heap-on-node, BTH, property-context and table-context structures of one
 * PST node. A NodeBuilder owns one HeapBuilder and a list of subnode entries. BuildPropertyContext
 * and BuildTableContext fill the heap through StoreValue, which keeps small values as heap
 * allocations and sends large ones to data blocks registered as subnodes. Both finish by setting
 * the heap's user root to the HID of their top structure. NodeBuilder::Write must come last,
 * because it turns the heap pages into blocks and writes the subnode tree as they stand at that
 * moment.
 */
#include "tools/pstgen/ltp_writer.h"

#include <algorithm>

#include "tools/pstgen/le_bytes.h"

namespace Talvex::PstGen {

namespace {

// Row id and row version are always the first two table columns, at byte offsets 0 and 4 with
// existence bits 0 and 1; BuildTableContext adds them itself.
constexpr uint32_t kTagRowId = 0x67F20003;
constexpr uint32_t kTagRowVer = 0x67F30003;
// Heap pages take no more allocations than this, and Allocate opens a new page at the limit.
constexpr size_t kMaxAllocsPerPage = 2047;

// This overload overwrites sizeof(T) bytes little-endian at `off`, where le_bytes.h's Append
// appends them; `s` must already be long enough.
template <typename T>
void Append(std::string& s, size_t off, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) s[off + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// A page map holds the allocation and free counts (2 bytes each), one start offset per allocation
// and one end offset; e.g. 3 allocations take 4 + 2*4 = 12 bytes.
size_t PageMapSize(size_t allocs) { return 4 + 2 * (allocs + 1); }

}  // namespace

// Returns the in-row byte width of a property type code. A result of 0 means the value has
// variable length, is kept elsewhere and is referenced by a 4-byte HID or NID.
size_t FixedSize(uint32_t type) {
    switch (type) {
    case 0x0002: return 2;
    case 0x000B: return 1;
    case 0x0003:
    case 0x0004:
    case 0x000A: return 4;
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0040: return 8;
    default: return 0;
    }
}

// Page 0 carries the 12-byte first header and pages 8, 136, 264, ... (8 + 128k) a 66-byte header.
// Every other page has a 2-byte header holding only the page map offset.
size_t HeapBuilder::HeaderSize(size_t page) {
    if (page == 0) return 12;
    if (page >= 8 && (page - 8) % 128 == 0) return 66;
    return 2;
}

// Appends to the last page when both the allocation count and the bytes (header, data, padding to
// even and a page map one entry longer) fit in pageSize_; otherwise it opens a page. The HID puts
// the page index at pageShift_ and the 1-based allocation index at bit 5. E.g. the 2nd allocation
// of page 1 with the 16-bit shift is (1 << 16) | (2 << 5) = 0x10040.
uint32_t HeapBuilder::Allocate(const std::string& bytes) {
    auto fits = [&](size_t page) {
        size_t n = pages_[page].size() + 1;
        size_t end = HeaderSize(page) + used_[page] + bytes.size();
        return n <= kMaxAllocsPerPage && end + (end & 1) + PageMapSize(n) <= pageSize_;
    };
    if (pages_.empty() || !fits(pages_.size() - 1)) {
        pages_.emplace_back();
        used_.push_back(0);
        // Outlook leaves the fill-level bitmap pages (8, 136, ...) without
        // allocations, and libpff misreads allocations placed there.
        if (HeaderSize(pages_.size() - 1) == 66) {
            pages_.emplace_back();
            used_.push_back(0);
        }
    }
    size_t page = pages_.size() - 1;
    pages_[page].push_back(bytes);
    used_[page] += bytes.size();
    return static_cast<uint32_t>((page << pageShift_) | (pages_[page].size() << 5));
}

// Lays out each page as header, allocations in order, a pad byte to even length, then the page
// map; an empty heap still yields one page. Only page 0 gets the 0xEC signature, the client
// signature and the user root, and the 66-byte headers stay zero apart from the page map offset.
std::vector<std::string> HeapBuilder::Pages() const {
    std::vector<std::string> out;
    size_t count = std::max<size_t>(pages_.size(), 1);
    for (size_t p = 0; p < count; ++p) {
        std::string b(HeaderSize(p), '\0');
        if (p == 0) {
            b[2] = static_cast<char>(0xEC);
            b[3] = static_cast<char>(clientSig_);
            Append(b, 4, userRoot_);
        }
        std::vector<uint16_t> starts;
        if (p < pages_.size()) {
            for (const auto& a : pages_[p]) {
                starts.push_back(static_cast<uint16_t>(b.size()));
                b += a;
            }
        }
        // This final entry marks the end of the last allocation, so each allocation's size is the
        // difference between neighbouring offsets.
        starts.push_back(static_cast<uint16_t>(b.size()));
        if (b.size() & 1) b.push_back('\0');
        Append(b, 0, static_cast<uint16_t>(b.size()));
        Append(b, static_cast<uint16_t>(starts.size() - 1));
        Append(b, uint16_t{0});
        for (uint16_t s : starts) Append(b, s);
        out.push_back(std::move(b));
    }
    return out;
}

uint32_t NodeBuilder::StoreValue(const std::string& bytes) {
    // Empty values get an empty heap item: libpff refuses HNID 0 in places.
    // libpff cannot read property contexts whose heap reaches page 8, so
    // values of very wide objects move to subnodes early enough to leave the
    // last pages to the property B-tree.
    bool spill = heap_.ClientSig() == 0xBC && heap_.PageCount() >= 6 && !bytes.empty();
    // A value over kMaxHeapItem, or one that spills, is written as a data block and referenced by
    // a fresh subnode NID instead of a HID.
    if (bytes.size() <= kMaxHeapItem && !spill) return heap_.Allocate(bytes);
    return AddSubnode(ndb_.AddData(bytes), 0);
}

// A nid of 0 draws the next one from NewSubnodeNid with type 0x1F; e.g. the first is (0x400 << 5)
// | 0x1F = 0x801F.
uint32_t NodeBuilder::AddSubnode(uint64_t bidData, uint64_t bidSub, uint32_t nid) {
    if (nid == 0) nid = NewSubnodeNid(0x1F);
    subnodes_.push_back({nid, bidData, bidSub});
    return nid;
}

// Writes the heap pages first and then the subnode tree, and returns their BIDs. Allocations or
// subnodes added after this call are not part of the written node.
std::pair<uint64_t, uint64_t> NodeBuilder::Write() {
    uint64_t data = ndb_.AddBlocks(heap_.Pages());
    return {data, ndb_.AddSubnodes(subnodes_)};
}

// Builds the tree bottom-up. Sorted records are packed kMaxHeapItem / record size to an
// allocation, and each allocation yields an index record of its first key and its HID. This
// repeats until one allocation remains, and its HID becomes the root. E.g. 500 records of 8 bytes
// fill 447 + 53 in two leaves, then one index allocation of two 6-byte entries is the root with
// levels 1; no records give root 0 and levels 0.
uint32_t BuildBth(HeapBuilder& heap, uint8_t cbKey, uint8_t cbEnt, const std::vector<std::string>& records) {
    std::vector<std::string> level = records;
    uint8_t levels = 0;
    uint32_t root = 0;
    size_t recordSize = static_cast<size_t>(cbKey) + cbEnt;
    while (!level.empty()) {
        size_t per = kMaxHeapItem / recordSize;
        std::vector<std::string> up;
        for (size_t i = 0; i < level.size(); i += per) {
            std::string alloc;
            for (size_t k = i; k < std::min(level.size(), i + per); ++k) alloc += level[k];
            uint32_t hid = heap.Allocate(alloc);
            std::string index = level[i].substr(0, cbKey);
            Append(index, hid);
            up.push_back(index);
        }
        if (up.size() == 1) {
            // Reads the single allocation's HID back from the 4 bytes after its key.
            root = static_cast<uint32_t>(static_cast<uint8_t>(up[0][cbKey])) |
                   static_cast<uint32_t>(static_cast<uint8_t>(up[0][cbKey + 1])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(up[0][cbKey + 2])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(up[0][cbKey + 3])) << 24;
            break;
        }
        level = std::move(up);
        recordSize = static_cast<size_t>(cbKey) + 4;
        ++levels;
    }
    std::string header;
    header.push_back(static_cast<char>(0xB5));
    header.push_back(static_cast<char>(cbKey));
    header.push_back(static_cast<char>(cbEnt));
    header.push_back(static_cast<char>(levels));
    Append(header, root);
    return heap.Allocate(header);
}

void BuildPropertyContext(NodeBuilder& node, std::vector<RawProp> props) {
    // Sorting by the full tag puts the 16-bit property ids, which become the BTH keys, in
    // ascending order.
    std::sort(props.begin(), props.end(), [](const RawProp& a, const RawProp& b) { return a.tag < b.tag; });
    std::vector<std::string> records;
    for (const auto& p : props) {
        uint32_t type = p.tag & 0xFFFF;
        size_t fixed = FixedSize(type);
        uint32_t value = 0;
        // Values of up to 4 bytes sit in the record itself, read little-endian from the bytes
        // given, with missing bytes staying zero. 8-byte and variable values go through StoreValue
        // and are referenced by HID or NID.
        if (fixed > 0 && fixed <= 4) {
            for (size_t i = 0; i < std::min(fixed, p.bytes.size()); ++i)
                value |= static_cast<uint32_t>(static_cast<uint8_t>(p.bytes[i])) << (8 * i);
        } else {
            value = node.StoreValue(p.bytes);
        }
        // Each record is 8 bytes: the 2-byte id as key, then type and value as the 6-byte data,
        // matching BuildBth(.., 2, 6, ..).
        std::string r;
        Append(r, static_cast<uint16_t>(p.tag >> 16));
        Append(r, static_cast<uint16_t>(type));
        Append(r, value);
        records.push_back(r);
    }
    node.Heap().SetUserRoot(BuildBth(node.Heap(), 2, 6, records));
}

// A row holds the row id and version, then the columns grouped by width (8, then 4 including
// references, then 2, then 1), then an existence bitmap with one bit per column. Each column's bit
// is its position in that layout. E.g. one 8-byte column and one string column give offsets 0, 4,
// 8, 16, ends {20, 20, 20} and rowSize 20 + (4 + 7) / 8 = 21.
void BuildTableContext(NodeBuilder& node, std::vector<uint32_t> columns, const std::vector<TableRow>& rows) {
    // Caller-given row id and version columns are dropped and duplicates removed, so each tag
    // appears once in the layout.
    columns.erase(
        std::remove_if(columns.begin(), columns.end(), [](uint32_t t) { return t == kTagRowId || t == kTagRowVer; }),
        columns.end());
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    struct Col {
        uint32_t tag;
        uint16_t ib;
        uint8_t cb;
        uint8_t bit;
    };
    std::vector<Col> layout = {{kTagRowId, 0, 4, 0}, {kTagRowVer, 4, 4, 1}};
    uint16_t ib = 8;
    uint16_t ends[3] = {};
    const size_t groups[4] = {8, 4, 2, 1};
    for (size_t g = 0; g < 4; ++g) {
        for (uint32_t tag : columns) {
            size_t size = FixedSize(tag & 0xFFFF);
            if (size == 0) size = 4;
            if (size != groups[g]) continue;
            layout.push_back({tag, ib, static_cast<uint8_t>(size), static_cast<uint8_t>(layout.size())});
            ib = static_cast<uint16_t>(ib + size);
        }
        // ends[0], ends[1] and ends[2] are the offsets where the 4-, 2- and 1-byte groups end, and
        // ends[2] is also where the bitmap starts.
        if (g >= 1) ends[g - 1] = ib;
    }
    uint16_t rowSize = static_cast<uint16_t>(ib + (layout.size() + 7) / 8);

    std::string matrix;
    std::vector<std::string> index;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string row(rowSize, '\0');
        Append(row, 0, rows[r].rowId);
        for (const auto& c : layout) {
            // Row id and version always count as present; other columns count only when the row
            // has a cell for them.
            bool exists = c.tag == kTagRowId || c.tag == kTagRowVer;
            auto it = rows[r].cells.find(c.tag);
            if (it != rows[r].cells.end()) {
                exists = true;
                // Fixed values are copied up to the column width. Variable ones go through
                // StoreValue, and the row holds the returned HID or NID.
                if (FixedSize(c.tag & 0xFFFF) > 0) {
                    for (size_t i = 0; i < std::min<size_t>(c.cb, it->second.size()); ++i)
                        row[c.ib + i] = it->second[i];
                } else {
                    Append(row, c.ib, node.StoreValue(it->second));
                }
            }
            // Bits are numbered from the most significant bit of each bitmap byte, so bit 0 is
            // 0x80 of the first byte.
            if (exists) row[ends[2] + c.bit / 8] = static_cast<char>(row[ends[2] + c.bit / 8] | (0x80 >> (c.bit % 8)));
        }
        matrix += row;
        std::string rec;
        Append(rec, rows[r].rowId);
        // The index maps a row id to its row number, stored in 2 bytes in ANSI files and 4 in
        // Unicode ones.
        if (node.Ndb().Ansi()) Append(rec, static_cast<uint16_t>(r));
        else Append(rec, static_cast<uint32_t>(r));
        index.push_back(rec);
    }
    // Index entries are ordered by row id read as a little-endian uint32, because the BTH keys
    // must be sorted.
    std::sort(index.begin(), index.end(), [](const std::string& a, const std::string& b) {
        return static_cast<uint32_t>(static_cast<uint8_t>(a[0]) | static_cast<uint8_t>(a[1]) << 8 |
                                     static_cast<uint8_t>(a[2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(a[3])) << 24) <
               static_cast<uint32_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 |
                                     static_cast<uint8_t>(b[2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24);
    });
    uint32_t hnidRows = 0;
    // A row matrix that fits one heap item is allocated on the heap and a larger one goes to a
    // subnode; with no rows, hnidRows stays 0.
    if (!matrix.empty() && matrix.size() <= kMaxHeapItem) {
        hnidRows = node.Heap().Allocate(matrix);
    } else if (!matrix.empty()) {
        const size_t blockSize = node.Ndb().MaxBlockData();
        // Each block holds only whole rows, and every block but the last is padded with zeros to
        // the block size. E.g. 100-byte rows and 1000-byte blocks give 10 rows per block.
        size_t perBlock = blockSize / rowSize;
        std::vector<std::string> blocks;
        for (size_t off = 0; off < matrix.size(); off += perBlock * rowSize) {
            std::string b = matrix.substr(off, perBlock * rowSize);
            if (off + b.size() < matrix.size()) b.resize(blockSize, '\0');
            blocks.push_back(std::move(b));
        }
        hnidRows = node.AddSubnode(node.Ndb().AddBlocks(blocks), 0);
    }
    uint32_t hidIndex = BuildBth(node.Heap(), 4, node.Ndb().Ansi() ? 2 : 4, index);

    // Column descriptors are listed by tag, while each keeps the offset and bit from the
    // width-grouped layout.
    std::sort(layout.begin(), layout.end(), [](const Col& a, const Col& b) { return a.tag < b.tag; });
    std::string info;
    // The table info holds the signature, the column count, the three group ends, the row size as
    // end of the bitmap, the index BTH, the row matrix and a zero HID, then tag, offset, width and
    // bit for each column.
    info.push_back(0x7C);
    info.push_back(static_cast<char>(layout.size()));
    Append(info, ends[0]);
    Append(info, ends[1]);
    Append(info, ends[2]);
    Append(info, rowSize);
    Append(info, hidIndex);
    Append(info, hnidRows);
    Append(info, uint32_t{0});
    for (const auto& c : layout) {
        Append(info, c.tag);
        Append(info, c.ib);
        info.push_back(static_cast<char>(c.cb));
        info.push_back(static_cast<char>(c.bit));
    }
    node.Heap().SetUserRoot(node.Heap().Allocate(info));
}

}  // namespace Talvex::PstGen
