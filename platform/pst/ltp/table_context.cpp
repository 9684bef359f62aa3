/*
 * Decodes a table stored in a heap. Open checks the header at the heap's user root, reads each
 * column's tag, cell offset, cell size and existence-bit index, counts rows through the row index,
 * and finds where the row matrix lives: a heap allocation or a subnode. Later calls go through
 * RowBytes, which copies one fixed-size row out of that matrix. Row and Cell test each column's
 * existence bit and hand present cells to DecodeCell. FindRow maps a row id to a row number
 * through the same index, and RowId reads the row-id column.
 */
#include "platform/pst/ltp/table_context.h"

#include <cstdio>
#include <cstring>

#include "platform/pst/internal/le.h"
#include "platform/pst/ltp/property_context.h"

namespace Talvex::Pst {
namespace {

// Tag of the row-id column; RowId reads this column when it is declared with a 4-byte cell.
constexpr uint32_t kTagLtpRowId = 0x67F20003;

}  // namespace

Result<TableContext> TableContext::Open(const Node& node, uint32_t codePage) {
    const Nid nid = node.nid();
    auto heap = Heap::Open(node);
    if (!heap) return heap.error();
    // Only heaps with client signature 0x7C are read as tables; any other is refused before its
    // header is touched.
    if (heap->ClientSignature() != 0x7C) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "not a table context (heap client signature 0x%02X)", heap->ClientSignature());
        return MakeError(ErrorCode::Unsupported, nid, buf);
    }
    BlockData keep;
    auto info = heap->Get(heap->UserRoot(), keep);
    if (!info) return info.error();
    const uint8_t* p = info->data();
    // The fixed header is 22 bytes, starts with the same 0x7C signature and holds the column count
    // in byte 1.
    if (info->size() < 22 || p[0] != 0x7C) return MakeError(ErrorCode::BadStructure, nid, "table header is damaged");
    const unsigned cols = p[1];
    // Each column descriptor takes 8 bytes after the header; for example 5 columns need 22 + 40 =
    // 62 bytes.
    if (22 + size_t(cols) * 8 > info->size())
        return MakeError(ErrorCode::OutOfRange, nid, "table columns run past the header");
    TableContext tc;
    tc.heap_ = *heap;
    tc.codePage_ = codePage;
    tc.ceb_ = Le16(p + 6);
    tc.rowSize_ = Le16(p + 8);
    tc.rowIndex_ = Le32(p + 10);
    tc.rowsHnid_ = Le32(p + 14);
    // The offsets at 2 and 4 must not decrease or pass the bitmap offset, the (cols+7)/8 bitmap
    // bytes must fit in the row, and a row needs at least 4 bytes for RowId's fallback. For
    // example 10 columns with ceb_ 40 need a row size of at least 42.
    if (Le16(p + 2) > Le16(p + 4) || Le16(p + 4) > tc.ceb_ || tc.ceb_ + (cols + 7) / 8 > tc.rowSize_ || tc.rowSize_ < 4)
        return MakeError(ErrorCode::BadStructure, nid, "table row layout is impossible");
    for (unsigned c = 0; c < cols; ++c) {
        const uint8_t* d = p + 22 + c * 8;
        // Descriptor layout: tag (4 bytes), cell offset (2), cell size (1), existence-bit index
        // (1).
        TableColumn col{Le32(d), Le16(d + 4), d[6], d[7]};
        bool sizeOk = col.size == 1 || col.size == 2 || col.size == 4 || col.size == 8;
        // Cells that end by ceb_ and bits below the column count keep every later read of a cell
        // or of its bit inside one row.
        if (!sizeOk || col.offset + col.size > tc.ceb_ || col.bit >= cols) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "table column 0x%08X has an impossible cell position", col.tag);
            return MakeError(ErrorCode::BadStructure, nid, buf);
        }
        tc.columns_.push_back(col);
    }
    // The header has no row count: it is the number of entries in the row index, so a table with
    // no index has zero rows.
    if (tc.rowIndex_ != 0) {
        auto index = Bth::Open(*heap, tc.rowIndex_);
        if (!index) return index.error();
        size_t count = 0;
        Status s = index->ForEach([&](std::span<const uint8_t>, std::span<const uint8_t>) { ++count; });
        if (!s) return s.error();
        tc.rowCount_ = count;
    }
    if (tc.rowCount_ > 0 && tc.rowsHnid_ == 0)
        return MakeError(ErrorCode::BadStructure, nid,
                         "table has " + std::to_string(tc.rowCount_) + " rows but no row data");
    // A row matrix reference that is not a heap id is a subnode NID; opening it here lets RowBytes
    // read it block by block.
    if (tc.rowsHnid_ != 0 && !IsHid(tc.rowsHnid_)) {
        auto sub = node.Subnode(tc.rowsHnid_);
        if (!sub) return sub.error();
        tc.rowNode_ = std::move(*sub);
    }
    return tc;
}

Result<std::vector<uint8_t>> TableContext::RowBytes(size_t row) const {
    const Nid id = nid();
    if (row >= rowCount_) return MakeError(ErrorCode::OutOfRange, id, "row " + std::to_string(row) + " does not exist");
    if (!rowNode_) {
        BlockData keep;
        auto m = heap_.Get(rowsHnid_, keep);
        if (!m) return m.error();
        // With rowSize_ 40, row 3 takes bytes 120 to 159, so the allocation must hold at least 160
        // bytes.
        if ((row + 1) * rowSize_ > m->size())
            return MakeError(ErrorCode::OutOfRange, id, "row " + std::to_string(row) + " lies past the row data");
        return std::vector<uint8_t>(m->begin() + row * rowSize_, m->begin() + (row + 1) * rowSize_);
    }
    // Rows never straddle blocks; every block but the last is full, so the
    // first block's size tells how many rows a block holds.
    auto first = rowNode_->Block(0);
    if (!first) return first.error();
    size_t perBlock = (*first)->size() / rowSize_;
    if (perBlock == 0) return MakeError(ErrorCode::BadStructure, id, "row data block smaller than a row");
    // With a 4000-byte first block and 40-byte rows, perBlock is 100, so row 250 is in block 2 at
    // offset 50 * 40 = 2000.
    auto b = rowNode_->Block(row / perBlock);
    if (!b) return b.error();
    size_t off = (row % perBlock) * rowSize_;
    if (off + rowSize_ > (*b)->size())
        return MakeError(ErrorCode::OutOfRange, id, "row " + std::to_string(row) + " lies past the row data");
    return std::vector<uint8_t>((*b)->begin() + off, (*b)->begin() + off + rowSize_);
}

// With no 4-byte row-id column declared, the row's first four bytes are taken; Open required
// rowSize_ of at least 4 for this.
Result<uint32_t> TableContext::RowId(size_t row) const {
    auto r = RowBytes(row);
    if (!r) return r.error();
    for (const TableColumn& c : columns_)
        if (c.tag == kTagLtpRowId && c.size == 4) return Le32(r->data() + c.offset);
    return Le32(r->data());
}

// Fixed-size types are decoded straight from the cell. Every other type's cell holds a 4-byte heap
// or subnode reference that DecodeHnidValue resolves under the property context's load limit.
Result<PropValue> TableContext::DecodeCell(const TableColumn& c, std::span<const uint8_t> row) const {
    PropValue v;
    v.tag = c.tag;
    const PropType t = v.Type();
    const uint8_t* p = row.data() + c.offset;
    // Some writers give fixed-size values a wider cell than they need; the
    // value is then in the low bytes.
    auto expect = [&](size_t n) -> Status {
        if (c.size < n) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "table column 0x%08X has cell size %u", c.tag, c.size);
            return MakeError(ErrorCode::BadStructure, nid(), buf);
        }
        return Ok{};
    };
    switch (t) {
    case PropType::Int16:
    case PropType::Boolean:
    case PropType::Int32:
    case PropType::ErrorCode:
    case PropType::Float32:
    case PropType::Float64:
    case PropType::Currency:
    case PropType::FloatingTime:
    case PropType::Int64:
    case PropType::Time: {
        // Boolean reads 1 byte, Int16 2, Int32, ErrorCode and Float32 4, and the rest 8; a Boolean
        // in a 4-byte cell therefore reads only its first byte.
        size_t n = t == PropType::Int16                                                           ? 2
                   : t == PropType::Boolean                                                       ? 1
                   : (t == PropType::Int32 || t == PropType::ErrorCode || t == PropType::Float32) ? 4
                                                                                                  : 8;
        if (Status s = expect(n); !s) return s.error();
        Status s = DecodeValueBytes({p, n}, codePage_, v);
        // Decoding errors are reissued with this table's NID attached.
        if (!s) return MakeError(s.error().code, nid(), s.error().message);
        return v;
    }
    default: break;
    }
    if (Status s = expect(4); !s) return s.error();
    return DecodeHnidValue(heap_, Le32(p), std::move(v), PropertyContext::kDefaultLoadLimit, codePage_);
}

Result<std::vector<PropValue>> TableContext::Row(size_t row) const {
    auto r = RowBytes(row);
    if (!r) return r.error();
    std::vector<PropValue> out;
    for (const TableColumn& c : columns_) {
        // Existence bits count from the high bit of each byte: bit 10 is byte ceb_ + 1 with mask
        // 0x80 >> 2 = 0x20. A clear bit skips the cell without decoding it.
        if (!((*r)[ceb_ + c.bit / 8] & (0x80 >> (c.bit % 8)))) continue;
        auto v = DecodeCell(c, *r);
        if (!v) return v.error();
        out.push_back(std::move(*v));
    }
    return out;
}

Result<std::optional<PropValue>> TableContext::Cell(size_t row, uint32_t tag) const {
    auto r = RowBytes(row);
    if (!r) return r.error();
    for (const TableColumn& c : columns_) {
        if (c.tag != tag) continue;
        // The first column with the tag decides; a clear existence bit gives nullopt rather than
        // an error.
        if (!((*r)[ceb_ + c.bit / 8] & (0x80 >> (c.bit % 8)))) return std::optional<PropValue>();
        auto v = DecodeCell(c, *r);
        if (!v) return v.error();
        return std::optional<PropValue>(std::move(*v));
    }
    return std::optional<PropValue>();
}

Result<size_t> TableContext::FindRow(uint32_t rowId) const {
    // Without an index no row id can be looked up, so this is NotFound rather than a scan.
    if (rowIndex_ == 0) return MakeError(ErrorCode::NotFound, nid(), "table has no row index");
    auto index = Bth::Open(heap_, rowIndex_);
    if (!index) return index.error();
    auto d = index->Find(rowId);
    if (!d) return d.error();
    // The index data is read at whatever width it has, 4, 2 or 1 bytes, as a row number.
    uint32_t row = d->size() >= 4 ? Le32(d->data()) : d->size() >= 2 ? Le16(d->data()) : (*d)[0];
    // Checking against rowCount_ keeps a damaged index from naming a row that RowBytes would
    // reject later with a less telling message.
    if (row >= rowCount_) return MakeError(ErrorCode::OutOfRange, nid(), "row index names row " + std::to_string(row));
    return size_t(row);
}

}  // namespace Talvex::Pst
