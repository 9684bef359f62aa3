/*
 * Keeps a lock-guarded list of reported errors and warnings with a running count of each kind, and
 * hands out the process-wide cancel flag.
 */
#include "core/import_progress.h"

namespace Talvex {

// The members start default-initialised (empty list, zero counts, a fresh mutex), then the
// assignment fills them.
ReportedMessageList::ReportedMessageList(const ReportedMessageList& other) { *this = other; }

ReportedMessageList& ReportedMessageList::operator=(const ReportedMessageList& other) {
    if (this == &other) return *this;
    // The source is copied under its own lock and written under ours, so the two locks are never
    // held together.
    std::vector<ReportedMessage> copy;
    size_t counts[2];
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        copy = other.items_;
        counts[0] = other.counts_[0];
        counts[1] = other.counts_[1];
    }
    std::lock_guard<std::mutex> lock(mutex_);
    items_ = std::move(copy);
    counts_[0] = counts[0];
    counts_[1] = counts[1];
    return *this;
}

size_t ReportedMessageList::Add(ReportKind kind, std::string account, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back({kind, std::move(account), std::move(text)});
    // The count is per kind: after two errors, a first warning returns 1.
    return ++counts_[Index(kind)];
}

std::vector<ReportedMessage> ReportedMessageList::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

size_t ReportedMessageList::Count(ReportKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[Index(kind)];
}

size_t ReportedMessageList::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

void ReportedMessageList::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    counts_[0] = counts_[1] = 0;
}

std::atomic<bool>& CancelRequested() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace Talvex
