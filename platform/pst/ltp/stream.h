// Random-access reading of one property value without loading it whole:
// either bytes from a heap allocation or the data of a subnode.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/pst/ndb/ndb.h"
#include "platform/pst/result.h"

namespace Talvex::Pst {

class ValueStream {
public:
    ValueStream() = default;
    static ValueStream FromBytes(std::string bytes);
    static ValueStream FromNode(Node node);

    uint64_t Size() const;
    // Copies up to out.size() bytes from `offset`; returns the count (0 at the end).
    Result<size_t> Read(uint64_t offset, std::span<uint8_t> out) const;
    // Sequential reading: Read at the current position and advance.
    Result<size_t> Read(std::span<uint8_t> out);
    void Seek(uint64_t position) { pos_ = position; }
    uint64_t Position() const { return pos_; }

private:
    std::shared_ptr<const std::string> bytes_;
    Node node_;
    bool isNode_ = false;
    uint64_t pos_ = 0;
};

}  // namespace Talvex::Pst
