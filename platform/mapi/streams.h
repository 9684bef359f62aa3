// A stream over bytes held in memory.
#pragma once

#include "platform/mapi/interfaces.h"

namespace Talvex::Platform::Mapi {

class BytesStream : public Stream {
public:
    explicit BytesStream(std::string bytes) : bytes_(std::move(bytes)) {}
    HRESULT Read(void* buffer, uint32_t count, uint32_t& read) override;
    HRESULT Seek(int64_t offset, int origin, uint64_t& newPosition) override;
    HRESULT Stat(uint64_t& size) override;

private:
    std::string bytes_;
    uint64_t pos_ = 0;
};

}  // namespace Talvex::Platform::Mapi
