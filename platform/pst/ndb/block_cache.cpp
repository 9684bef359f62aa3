/*
 * An LRU cache of decoded blocks keyed by block id, guarded by one mutex. A hit moves to the front
 * of the recency list, and each insert evicts from the back until both the entry count and the
 * byte total fit.
 */
#include "platform/pst/ndb/block_cache.h"

namespace Talvex::Pst {

BlockData BlockCache::Find(Bid bid) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(bid);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void BlockCache::Insert(Bid bid, BlockData data) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(bid);
    const size_t size = data ? data->size() : 0;
    if (it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        bytes_ -= it->second->second ? it->second->second->size() : 0;
        it->second->second = std::move(data);
    } else {
        order_.emplace_front(bid, std::move(data));
        index_[bid] = order_.begin();
    }
    bytes_ += size;
    // The entry just inserted is never evicted, so a single block larger than the byte limit still
    // stays cached.
    while (order_.size() > 1 && (order_.size() > capacity_ || bytes_ > byteLimit_)) {
        bytes_ -= order_.back().second ? order_.back().second->size() : 0;
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

}  // namespace Talvex::Pst
