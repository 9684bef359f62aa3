// Table context: a table of rows (folder hierarchy/contents, recipients,
// attachments) stored in a heap-on-node. Rows are read on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pst/ltp/heap.h"
#include "platform/pst/ltp/prop_value.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

struct TableColumn {
    uint32_t tag = 0;
    uint16_t offset = 0;  // of the cell in the row
    uint8_t size = 0;     // 1, 2, 4 or 8
    uint8_t bit = 0;      // index of the existence bit
};

class TableContext {
public:
    TableContext() = default;
    static Result<TableContext> Open(const Node& node, uint32_t codePage = 1252);

    Nid nid() const { return heap_.node().nid(); }
    void SetCodePage(uint32_t codePage) { codePage_ = codePage; }

    const std::vector<TableColumn>& Columns() const { return columns_; }
    size_t RowCount() const { return rowCount_; }
    // Row id (PidTagLtpRowId) of row `row`: the child folder/message NID,
    // the attachment subnode NID, or a number for recipient rows.
    Result<uint32_t> RowId(size_t row) const;
    // The cells of row `row` that exist, in column order.
    Result<std::vector<PropValue>> Row(size_t row) const;
    // One cell; nullopt when the column is absent or the cell does not exist.
    Result<std::optional<PropValue>> Cell(size_t row, uint32_t tag) const;
    // Row number of a row id, via the row index.
    Result<size_t> FindRow(uint32_t rowId) const;

private:
    Result<std::vector<uint8_t>> RowBytes(size_t row) const;
    Result<PropValue> DecodeCell(const TableColumn& c, std::span<const uint8_t> row) const;

    Heap heap_;
    uint32_t codePage_ = 1252;
    std::vector<TableColumn> columns_;
    uint16_t rowSize_ = 0;
    uint16_t ceb_ = 0;  // offset of the existence bitmap
    size_t rowCount_ = 0;
    uint32_t rowsHnid_ = 0;  // HID or subnode NID of the row matrix
    Hid rowIndex_ = 0;
    std::optional<Node> rowNode_;  // when the matrix is in a subnode
};

}  // namespace Talvex::Pst
