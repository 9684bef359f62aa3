/*
 * Serves one value either from a shared in-memory copy of its bytes or from a node's data, behind
 * the same size and read calls. The positional Read never moves the cursor, while the sequential
 * Read reads at the cursor and advances it by the count actually copied.
 */
#include "platform/pst/ltp/stream.h"

#include <algorithm>
#include <cstring>

namespace Talvex::Pst {

ValueStream ValueStream::FromBytes(std::string bytes) {
    ValueStream s;
    // Copies of this stream share the one buffer through the shared_ptr rather than each holding
    // the bytes.
    s.bytes_ = std::make_shared<const std::string>(std::move(bytes));
    return s;
}

ValueStream ValueStream::FromNode(Node node) {
    ValueStream s;
    s.node_ = std::move(node);
    s.isNode_ = true;
    return s;
}

uint64_t ValueStream::Size() const {
    if (isNode_) return node_.Size();
    return bytes_ ? bytes_->size() : 0;
}

Result<size_t> ValueStream::Read(uint64_t offset, std::span<uint8_t> out) const {
    if (isNode_) return node_.Read(offset, out);
    // An offset at or past the end copies nothing and reports 0, not an error.
    if (!bytes_ || offset >= bytes_->size()) return size_t(0);
    size_t n = std::min<uint64_t>(out.size(), bytes_->size() - offset);
    std::memcpy(out.data(), bytes_->data() + offset, n);
    return n;
}

Result<size_t> ValueStream::Read(std::span<uint8_t> out) {
    auto n = Read(pos_, out);
    // A failed read leaves the cursor where it was.
    if (n) pos_ += *n;
    return n;
}

}  // namespace Talvex::Pst
