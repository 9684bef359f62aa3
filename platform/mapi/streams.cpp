/*
 * Reads and seeks a byte string held in memory, and gives helpers that drain any Stream into a
 * string, open a property as a Stream, and fetch one property value. SeekPosition holds the seek
 * rule so each stream only supplies its size and its own position field.
 */
#include "platform/mapi/streams.h"

#include <algorithm>
#include <cstring>

namespace Talvex::Platform::Mapi {

// A position at or past the end, which Seek allows, reads zero bytes with S_OK. Example: 10 bytes,
// position 7, count 8 copies min(8, 3) = 3 bytes and leaves position 10.
HRESULT BytesStream::Read(void* buffer, uint32_t count, uint32_t& read) {
    uint64_t n = pos_ < bytes_.size() ? std::min<uint64_t>(count, bytes_.size() - pos_) : 0;
    if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    read = static_cast<uint32_t>(n);
    return S_OK;
}

// An unknown origin gives base -1 and so MAPI_E_INVALID_PARAMETER, leaving position unchanged; a
// target past the end is accepted. Example: size 10, STREAM_SEEK_END, offset -3 gives 7.
HRESULT SeekPosition(int64_t offset, int origin, uint64_t size, uint64_t& position, uint64_t& newPosition) {
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(size)
                                               : -1;
    if (base < 0 || base + offset < 0) return MAPI_E_INVALID_PARAMETER;
    position = static_cast<uint64_t>(base + offset);
    newPosition = position;
    return S_OK;
}

HRESULT BytesStream::Seek(int64_t offset, int origin, uint64_t& newPosition) {
    return SeekPosition(offset, origin, bytes_.size(), pos_, newPosition);
}

HRESULT BytesStream::Stat(uint64_t& size) {
    size = bytes_.size();
    return S_OK;
}

// A read of zero bytes ends the loop; on a failed read, out keeps what was appended so far.
HRESULT ReadAll(Stream& stream, std::string& out) {
    out.clear();
    char buf[8192];
    for (;;) {
        uint32_t got = 0;
        HRESULT hr = stream.Read(buf, sizeof(buf), got);
        if (Failed(hr)) return hr;
        if (got == 0) return S_OK;
        out.append(buf, got);
    }
}

HRESULT OpenPropertyStream(MapiProp& obj, uint32_t tag, std::shared_ptr<Stream>& out) {
    std::shared_ptr<Unknown> u;
    HRESULT hr = obj.OpenProperty(tag, IID_IStream, 0, u);
    if (Failed(hr)) return hr;
    out = std::dynamic_pointer_cast<Stream>(u);
    return out ? S_OK : MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// An error value in the single result is returned as its HRESULT.
HRESULT GetOneProp(MapiProp& obj, uint32_t tag, PropValue& out) {
    std::vector<PropValue> values;
    HRESULT hr = obj.GetProps({tag}, MAPI_UNICODE, values);
    if (Failed(hr)) return hr;
    if (values.size() != 1) return MAPI_E_CALL_FAILED;
    if (values[0].IsError()) return values[0].Error();
    out = std::move(values[0]);
    return S_OK;
}

}  // namespace Talvex::Platform::Mapi
