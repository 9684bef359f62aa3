// A table over rows given as property bags: columns, restriction, sort order
// and batched reading, as MAPI tables do them.
#pragma once

#include <functional>
#include <optional>

#include "platform/mapi/backend.h"

namespace Talvex::Platform::Mapi {

// Loads the properties of one row. A row whose object cannot be read stays in
// the table with the properties that identify it (so that the caller meets
// the failure when it opens the object) and passes every restriction.
using RowLoader = std::function<HRESULT(PropMap& props)>;

// The property ids a table needs of a row (its columns, and while it builds
// its view the restriction's and sort order's), ascending, each once.
using PropIds = std::vector<uint32_t>;

// A row loader that is told those ids, for rows whose every property is
// costly to load; it may load more than it is asked for.
using SelectiveRowLoader = std::function<HRESULT(const PropIds& wanted, PropMap& props)>;

class RowTable : public Table {
public:
    RowTable(std::vector<RowLoader> rows, std::vector<uint32_t> defaultColumns, const FaultPlan* faults);
    RowTable(std::vector<SelectiveRowLoader> rows, std::vector<uint32_t> defaultColumns, const FaultPlan* faults);

    HRESULT SetColumns(const std::vector<uint32_t>& tags, uint32_t flags) override;
    HRESULT QueryColumns(uint32_t flags, std::vector<uint32_t>& tags) override;
    HRESULT Restrict(const Restriction* restriction, uint32_t flags) override;
    HRESULT SortTable(const std::vector<SortOrder>& sorts, uint32_t flags) override;
    HRESULT GetRowCount(uint32_t flags, uint32_t& count) override;
    HRESULT SeekRow(uint32_t bookmark, int32_t rowCount, int32_t* rowsSought) override;
    HRESULT QueryRows(int32_t rowCount, uint32_t flags, RowSet& rows) override;

private:
    // A row of the view. Building a restricted or sorted view loads every
    // row; what it loaded is kept as the row projected on the columns (never
    // the whole row: a body is large and a folder may hold 100,000 rows) until
    // the row is read or the columns change.
    struct ViewRow {
        size_t index;
        std::optional<Row> projected;
    };
    PropIds WantedIds(bool forView) const;
    Row Project(const PropMap& props) const;
    void BuildView();

    std::vector<SelectiveRowLoader> rows_;
    std::vector<uint32_t> columns_;
    std::optional<Restriction> restriction_;
    std::vector<SortOrder> sorts_;
    std::optional<std::vector<ViewRow>> view_;  // rows after restriction and sort
    size_t position_ = 0;
    const FaultPlan* faults_;
};

}  // namespace Talvex::Platform::Mapi
