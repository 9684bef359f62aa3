/*
 * Both wrap functions read the whole compressed stream, decompress it into memory and return a new
 * in-memory stream over the RTF. On any failure `out` is left empty.
 */
#include "platform/mapi/rtf_stream.h"

#include "platform/mapi/streams.h"
#include "platform/rtf/compressed_rtf.h"
#include "platform/rtf/rtf_text.h"

namespace Talvex::Platform::Mapi {

namespace {

HRESULT Decompressed(Stream& compressed, std::string& rtf) {
    std::string bytes;
    HRESULT hr = ReadAll(compressed, bytes);
    if (Failed(hr)) return hr;
    // Any decompression status but Ok becomes MAPI_E_CORRUPT_DATA; a read failure keeps its own
    // HRESULT.
    return Rtf::Decompress(bytes, rtf) == Rtf::RtfStatus::Ok ? S_OK : MAPI_E_CORRUPT_DATA;
}

}  // namespace

HRESULT WrapCompressedRTFStream(Stream& compressed, uint32_t flags, std::shared_ptr<Stream>& out) {
    out.reset();
    // MAPI_MODIFY is tested before unknown flags, so it gives MAPI_E_NO_ACCESS even alongside bad
    // flags.
    if (flags & MAPI_MODIFY) return MAPI_E_NO_ACCESS;
    if (flags & ~STORE_UNCOMPRESSED_RTF) return MAPI_E_UNKNOWN_FLAGS;
    std::string rtf;
    HRESULT hr = Decompressed(compressed, rtf);
    if (Failed(hr)) return hr;
    out = std::make_shared<BytesStream>(std::move(rtf));
    return S_OK;
}

HRESULT WrapCompressedRTFStreamEx(Stream& compressed, const RTF_WCSINFO& info, std::shared_ptr<Stream>& out,
                                  RTF_WCSRETINFO& ret) {
    out.reset();
    if (info.size < sizeof(RTF_WCSINFO) || ret.size < sizeof(RTF_WCSRETINFO)) return MAPI_E_INVALID_PARAMETER;
    if (info.flags & MAPI_MODIFY) return MAPI_E_NO_ACCESS;
    if (info.flags & ~(MAPI_NATIVE_BODY | STORE_UNCOMPRESSED_RTF)) return MAPI_E_UNKNOWN_FLAGS;
    std::string rtf;
    HRESULT hr = Decompressed(compressed, rtf);
    if (Failed(hr)) return hr;
    // streamFlags is 0 unless the caller asked for MAPI_NATIVE_BODY.
    ret.streamFlags = (info.flags & MAPI_NATIVE_BODY) ? static_cast<uint32_t>(Rtf::DetectNativeBody(rtf)) : 0;
    out = std::make_shared<BytesStream>(std::move(rtf));
    return S_OK;
}

}  // namespace Talvex::Platform::Mapi
