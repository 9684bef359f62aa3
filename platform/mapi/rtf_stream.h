// Compressed-RTF streams: the WrapCompressedRTFStream operations over
// platform/rtf. The wrapped stream yields the decompressed RTF; reading and
// decompressing happen when the call is made, so a damaged stream (bad CRC,
// truncated data) is reported by the call itself as MAPI_E_CORRUPT_DATA.
#pragma once

#include <memory>

#include "platform/mapi/interfaces.h"

namespace Talvex::Platform::Mapi {

// WrapCompressedRTFStream. Flags: STORE_UNCOMPRESSED_RTF (accepted, both
// forms are read anyway); MAPI_MODIFY is not offered (MAPI_E_NO_ACCESS).
HRESULT WrapCompressedRTFStream(Stream& compressed, uint32_t flags, std::shared_ptr<Stream>& out);

struct RTF_WCSINFO {
    uint32_t size = 16;
    uint32_t flags = 0;  // MAPI_NATIVE_BODY
    uint32_t inCodePage = 0;
    uint32_t outCodePage = 0;
};

struct RTF_WCSRETINFO {
    uint32_t size = 8;
    uint32_t streamFlags = 0;  // MAPI_NATIVE_BODY_TYPE_RTF / _HTML / _PLAINTEXT
};

// WrapCompressedRTFStreamEx. With MAPI_NATIVE_BODY, `ret.streamFlags` tells
// which body the RTF was made from (\fromhtml, \fromtext, else RTF). The
// stream still yields the RTF: taking the HTML or text out of it belongs to
// the body-extraction code.
HRESULT WrapCompressedRTFStreamEx(Stream& compressed, const RTF_WCSINFO& info, std::shared_ptr<Stream>& out,
                                  RTF_WCSRETINFO& ret);

}  // namespace Talvex::Platform::Mapi
