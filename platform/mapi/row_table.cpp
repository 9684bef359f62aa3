/*
 * Implements a MAPI table over a list of row loaders. Restrict and SortTable only record their
 * settings and drop the view. The first call that needs rows builds the view once: it loads each
 * row when a filter or sort is set and keeps the row projected on the columns, or loads nothing
 * when neither is set. QueryRows hands out rows from position_, either using a kept projection
 * once or calling the loader for just the column ids.
 */
#include "platform/mapi/row_table.h"

#include <algorithm>

namespace Talvex::Platform::Mapi {

namespace {

// Loaders that always load everything are adapted to the selective form by ignoring the wanted
// ids.
std::vector<SelectiveRowLoader> LoadingEverything(std::vector<RowLoader> rows) {
    std::vector<SelectiveRowLoader> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back([load = std::move(r)](const PropIds&, PropMap& props) { return load(props); });
    return out;
}

}  // namespace

RowTable::RowTable(std::vector<RowLoader> rows, std::vector<uint32_t> defaultColumns, const FaultPlan* faults)
    : RowTable(LoadingEverything(std::move(rows)), std::move(defaultColumns), faults) {}

RowTable::RowTable(std::vector<SelectiveRowLoader> rows, std::vector<uint32_t> defaultColumns, const FaultPlan* faults)
    : rows_(std::move(rows)), columns_(std::move(defaultColumns)), faults_(faults) {}

PropIds RowTable::WantedIds(bool forView) const {
    // Loaders work by property id, so tags that differ only in type collapse to one id: a
    // restriction on PR_SUBJECT_W with PR_SUBJECT_W also a column asks for that id once.
    std::vector<uint32_t> tags = columns_;
    if (forView) {
        if (restriction_) CollectTags(*restriction_, tags);
        for (const auto& s : sorts_) tags.push_back(s.propTag);
    }
    PropIds ids;
    ids.reserve(tags.size());
    for (uint32_t tag : tags) ids.push_back(PROP_ID(tag));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Row RowTable::Project(const PropMap& props) const {
    Row out;
    out.reserve(columns_.size());
    for (uint32_t tag : columns_) out.push_back(GetFromMap(props, tag, true));
    return out;
}

void RowTable::BuildView() {
    if (view_) return;
    std::vector<ViewRow> view;
    view.reserve(rows_.size());
    // With no restriction or sort the view is the rows in order, and no row is loaded until
    // QueryRows reads it.
    if (!restriction_ && sorts_.empty()) {
        for (size_t i = 0; i < rows_.size(); ++i) view.push_back({i, std::nullopt});
        view_ = std::move(view);
        return;
    }
    struct Keyed {
        ViewRow row;
        std::vector<PropValue> keys;
    };
    const PropIds wanted = WantedIds(true);
    std::vector<Keyed> kept;
    for (size_t i = 0; i < rows_.size(); ++i) {
        PropMap props;
        const bool failed = Failed(rows_[i](wanted, props));
        auto lookup = [&](uint32_t tag) { return GetFromMap(props, tag, false); };
        // A row whose loader failed is kept whatever the restriction says, so that the failure
        // surfaces when the caller opens it.
        if (restriction_ && !failed && !Matches(*restriction_, lookup)) continue;
        Keyed k{{i, Project(props)}, {}};
        for (const auto& s : sorts_) k.keys.push_back(lookup(s.propTag));
        kept.push_back(std::move(k));
    }
    // Sort keys are compared in turn, and the first that differs decides, reversed for
    // TABLE_SORT_DESCEND. stable_sort keeps rows with equal keys in load order.
    std::stable_sort(kept.begin(), kept.end(), [&](const Keyed& a, const Keyed& b) {
        for (size_t k = 0; k < sorts_.size(); ++k) {
            int c = CompareValues(a.keys[k], b.keys[k]);
            if (c != 0) return sorts_[k].order == TABLE_SORT_DESCEND ? c > 0 : c < 0;
        }
        return false;
    });
    for (auto& k : kept) view.push_back(std::move(k.row));
    view_ = std::move(view);
}

HRESULT RowTable::SetColumns(const std::vector<uint32_t>& tags, uint32_t flags) {
    if (flags & ~(TBL_BATCH | TBL_ASYNC)) return MAPI_E_UNKNOWN_FLAGS;
    if (tags.empty()) return MAPI_E_INVALID_PARAMETER;
    // The same columns keep the projections already made. New columns drop them but keep the
    // view's order, which does not depend on the columns.
    if (tags == columns_) return S_OK;
    columns_ = tags;
    if (view_)
        for (auto& r : *view_) r.projected.reset();
    return S_OK;
}

HRESULT RowTable::QueryColumns(uint32_t, std::vector<uint32_t>& tags) {
    tags = columns_;
    return S_OK;
}

HRESULT RowTable::Restrict(const Restriction* restriction, uint32_t flags) {
    if (flags & ~(TBL_BATCH | TBL_ASYNC)) return MAPI_E_UNKNOWN_FLAGS;
    if (faults_ && faults_->refuseRestrict) return MAPI_E_TOO_COMPLEX;
    if (restriction) {
        // A restriction that fails the check leaves the previous one, the view and the position
        // unchanged.
        HRESULT hr = CheckRestriction(*restriction);
        if (Failed(hr)) return hr;
        restriction_ = *restriction;
    } else {
        restriction_.reset();
    }
    view_.reset();
    position_ = 0;
    return S_OK;
}

HRESULT RowTable::SortTable(const std::vector<SortOrder>& sorts, uint32_t flags) {
    if (flags & ~(TBL_BATCH | TBL_ASYNC)) return MAPI_E_UNKNOWN_FLAGS;
    // Every key is checked before any is kept, so a refused sort leaves the old one in force.
    for (const auto& s : sorts)
        if (s.order > TABLE_SORT_DESCEND || (PROP_TYPE(s.propTag) & MV_FLAG)) return MAPI_E_TOO_COMPLEX;
    sorts_ = sorts;
    view_.reset();
    position_ = 0;
    return S_OK;
}

HRESULT RowTable::GetRowCount(uint32_t flags, uint32_t& count) {
    if (flags) return MAPI_E_UNKNOWN_FLAGS;
    BuildView();
    count = static_cast<uint32_t>(view_->size());
    return S_OK;
}

HRESULT RowTable::SeekRow(uint32_t bookmark, int32_t rowCount, int32_t* rowsSought) {
    BuildView();
    int64_t base;
    switch (bookmark) {
    case BOOKMARK_BEGINNING: base = 0; break;
    case BOOKMARK_CURRENT: base = static_cast<int64_t>(position_); break;
    case BOOKMARK_END: base = static_cast<int64_t>(view_->size()); break;
    default: return MAPI_E_INVALID_PARAMETER;
    }
    // The position is clamped to the view: with 10 rows, position 8 and BOOKMARK_CURRENT +5, it
    // becomes 10 and rowsSought is 2.
    int64_t target = std::clamp<int64_t>(base + rowCount, 0, static_cast<int64_t>(view_->size()));
    if (rowsSought) *rowsSought = static_cast<int32_t>(target - base);
    position_ = static_cast<size_t>(target);
    return S_OK;
}

HRESULT RowTable::QueryRows(int32_t rowCount, uint32_t flags, RowSet& rows) {
    rows.clear();
    if (flags & ~TBL_NOADVANCE) return MAPI_E_UNKNOWN_FLAGS;
    if (rowCount < 0) return MAPI_E_INVALID_PARAMETER;  // backwards reading is not offered
    BuildView();
    size_t want = static_cast<size_t>(rowCount);
    // A fault plan may cap the rows given per call, so a caller must keep asking until it gets
    // none.
    if (faults_ && faults_->maxRowsPerQuery > 0) want = std::min(want, static_cast<size_t>(faults_->maxRowsPerQuery));
    size_t end = std::min(view_->size(), position_ + want);
    const bool advance = !(flags & TBL_NOADVANCE);
    PropIds wanted;
    for (size_t p = position_; p < end; ++p) {
        ViewRow& r = (*view_)[p];
        if (r.projected) {
            // A row read and passed is let go; should the caller seek back
            // to it, it is loaded again.
            if (!advance) {
                rows.push_back(*r.projected);
                continue;
            }
            rows.push_back(std::move(*r.projected));
            r.projected.reset();
            continue;
        }
        // The ids are worked out at most once per call, only when some row has no kept projection,
        // and cover only the columns.
        if (wanted.empty()) wanted = WantedIds(false);
        PropMap props;
        // A failed load leaves the identifying properties in props, and they are projected like
        // any others.
        rows_[r.index](wanted, props);  // a failed row still gives what identifies it
        rows.push_back(Project(props));
    }
    if (advance) position_ = end;
    return S_OK;
}

HRESULT QueryAllRows(Table& table, const std::vector<uint32_t>* columns, const Restriction* restriction,
                     const std::vector<SortOrder>* sorts, RowSet& rows) {
    rows.clear();
    HRESULT hr = S_OK;
    if (columns && Failed(hr = table.SetColumns(*columns, 0))) return hr;
    if (restriction && Failed(hr = table.Restrict(restriction, 0))) return hr;
    if (sorts && Failed(hr = table.SortTable(*sorts, 0))) return hr;
    // Setting columns does not move the position, so this seek makes reading start at the first
    // row.
    if (Failed(hr = table.SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
    for (;;) {
        RowSet batch;
        if (Failed(hr = table.QueryRows(256, 0, batch))) return hr;
        // Only an empty batch ends the loop, since a batch shorter than 256 may come from a
        // per-call cap rather than the end.
        if (batch.empty()) return S_OK;
        for (auto& r : batch) rows.push_back(std::move(r));
    }
}

}  // namespace Talvex::Platform::Mapi
