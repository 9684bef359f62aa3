// A stream over bytes held in memory.
#pragma once

#include <functional>
#include <memory>

#include "platform/mapi/interfaces.h"

namespace Talvex::Platform::Mapi {

// Opens a large value of an object as a stream that reads it from the store
// piece by piece, so that an attachment or body is never held whole in memory.
using DeferredStreamOpener = std::function<HRESULT(uint32_t propId, std::shared_ptr<Stream>& out)>;

// The position IStream::Seek moves to from `position` in a stream of `size`
// bytes (origin STREAM_SEEK_SET, _CUR or _END); a position before the start
// is MAPI_E_INVALID_PARAMETER.
HRESULT SeekPosition(int64_t offset, int origin, uint64_t size, uint64_t& position, uint64_t& newPosition);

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
