// A small least-recently-used cache of decoded blocks, keyed by block id.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/pst/ndb/ndb.h"

namespace Talvex::Pst {

class BlockCache {
public:
    explicit BlockCache(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    BlockData Find(Bid bid);
    void Insert(Bid bid, BlockData data);

private:
    using Order = std::list<std::pair<Bid, BlockData>>;
    std::mutex mutex_;
    size_t capacity_;
    Order order_;  // most recent first
    std::unordered_map<Bid, Order::iterator> index_;
};

}  // namespace Talvex::Pst
