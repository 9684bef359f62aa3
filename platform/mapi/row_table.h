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

class RowTable : public Table {
public:
    RowTable(std::vector<RowLoader> rows, std::vector<uint32_t> defaultColumns, const FaultPlan* faults);

    HRESULT SetColumns(const std::vector<uint32_t>& tags, uint32_t flags) override;
    HRESULT QueryColumns(uint32_t flags, std::vector<uint32_t>& tags) override;
    HRESULT Restrict(const Restriction* restriction, uint32_t flags) override;
    HRESULT SortTable(const std::vector<SortOrder>& sorts, uint32_t flags) override;
    HRESULT GetRowCount(uint32_t flags, uint32_t& count) override;
    HRESULT SeekRow(uint32_t bookmark, int32_t rowCount, int32_t* rowsSought) override;
    HRESULT QueryRows(int32_t rowCount, uint32_t flags, RowSet& rows) override;

private:
    struct Loaded {
        PropMap props;
        bool failed = false;
    };
    Loaded Load(size_t index) const;
    void BuildView();

    std::vector<RowLoader> rows_;
    std::vector<uint32_t> columns_;
    std::optional<Restriction> restriction_;
    std::vector<SortOrder> sorts_;
    std::optional<std::vector<size_t>> view_;  // row indexes after restriction and sort
    size_t position_ = 0;
    const FaultPlan* faults_;
};

}  // namespace Talvex::Platform::Mapi
