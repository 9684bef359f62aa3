/*
 * A thread-safe least-recently-used cache. A list ordered most recent first owns the entries, and
 * a hash map points at the list nodes, so lookup, moving an entry to the front and eviction all
 * take constant time under one mutex.
 */
#include "platform/pst/internal/block_cache.h"

namespace Talvex::Pst {

BlockData BlockCache::Find(Bid bid) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(bid);
    if (it == index_.end()) return nullptr;
    // splice moves the node to the front without invalidating the iterator stored in index_.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void BlockCache::Insert(Bid bid, BlockData data) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(bid);
    if (it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        it->second->second = std::move(data);
        return;
    }
    order_.emplace_front(bid, std::move(data));
    index_[bid] = order_.begin();
    // The constructor makes capacity_ at least 1, so the entry just inserted is never the one
    // evicted.
    if (order_.size() > capacity_) {
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

}  // namespace Talvex::Pst
