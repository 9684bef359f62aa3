/*
 * Checks the compressed-RTF wrapper: text compressed with Rtf::CompressLzfu comes back unchanged,
 * its native body type is read from the RTF header keywords, and damaged data, write access and
 * bad options are refused.
 */
#include "platform/mapi/rtf_stream.h"

#include <gtest/gtest.h>

#include "platform/mapi/streams.h"
#include "platform/rtf/compressed_rtf.h"

namespace Talvex::Platform::Mapi {
namespace {

TEST(RtfStream, NativeBodyAndDecompressedRtf) {
    struct Case {
        std::string rtf;
        uint32_t native;
    };
    // Each RTF header keyword selects one native body type: fromhtml1 gives HTML, fromtext gives
    // plain text, and neither gives RTF.
    const Case cases[] = {
        {"{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}}", MAPI_NATIVE_BODY_TYPE_HTML},
        {"{\\rtf1\\ansi\\fromtext hello}", MAPI_NATIVE_BODY_TYPE_PLAINTEXT},
        {"{\\rtf1\\ansi\\pard hello}", MAPI_NATIVE_BODY_TYPE_RTF},
    };
    for (const auto& c : cases) {
        BytesStream compressed(Rtf::CompressLzfu(c.rtf));
        std::shared_ptr<Stream> out;
        RTF_WCSRETINFO ret;
        // The options start with a size field; 16 is accepted here, while 8 is refused with
        // MAPI_E_INVALID_PARAMETER in the next test.
        ASSERT_EQ(WrapCompressedRTFStreamEx(compressed, {16, MAPI_NATIVE_BODY, 0, 0}, out, ret), S_OK);
        EXPECT_EQ(ret.streamFlags, c.native);
        std::string rtf;
        ASSERT_EQ(ReadAll(*out, rtf), S_OK);
        EXPECT_EQ(rtf, c.rtf);
    }
}

TEST(RtfStream, DamagedDataAndWritingAreRefused) {
    std::string data = Rtf::CompressLzfu("{\\rtf1 text}");
    // Byte 12 lies in the header's CRC field, so the check fails; the wrapper then answers
    // MAPI_E_CORRUPT_DATA and leaves out empty.
    data[12] ^= 0x55;
    BytesStream bad(data);
    std::shared_ptr<Stream> out;
    EXPECT_EQ(WrapCompressedRTFStream(bad, 0, out), MAPI_E_CORRUPT_DATA);
    EXPECT_FALSE(out);
    BytesStream good(Rtf::WrapUncompressed("{\\rtf1 text}"));
    // The wrapper only reads, so asking for MAPI_MODIFY is refused even on valid data.
    EXPECT_EQ(WrapCompressedRTFStream(good, MAPI_MODIFY, out), MAPI_E_NO_ACCESS);
    RTF_WCSRETINFO ret;
    EXPECT_EQ(WrapCompressedRTFStreamEx(good, {8, 0, 0, 0}, out, ret), MAPI_E_INVALID_PARAMETER);
}

}  // namespace
}  // namespace Talvex::Platform::Mapi
