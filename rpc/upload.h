// The server's upload service: a multipart/form-data POST whose answer
// carries the upload token that a later SOAP request refers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/byte_stream.h"

namespace Talvex::Rpc {

class RpcConnection;

inline constexpr size_t kUploadBlock = 1048576;
inline constexpr std::string_view kUploadPath = "/service/upload?fmt=raw";
inline constexpr std::string_view kDefaultPartHeader =
    "Content-Disposition: form-data; name=\"qxlib32\"; filename=\"qxlib32.bin\"\r\n"
    "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
inline constexpr std::string_view kRequestIdPart =
    "Content-Disposition: form-data; name=\"requestId\"\r\n\r\nqxrpc32-client-id\r\n";

// The part header of an attachment: its file name and content type.
std::string AttachmentPartHeader(std::string_view fileName, std::string_view type, std::string_view subtype);

// The 28-character boundary for an upload at time `now` with random seed
// `seed`. Deterministic, so two runs produce the same sequence.
std::string MakeBoundary(std::time_t now, uint32_t seed);
// The next seed: a process-wide counter, 1 for the first upload.
uint32_t NextUploadSeed();

// Copies `in` into `out` in blocks of up to 1 MiB; a full block never ends
// on a carriage return, which moves to the next block so that a CR LF pair
// is never split. Block sizes are reported in `blocks` when given.
bool CopyInBlocks(ByteStream& in, TempStream& out, std::vector<size_t>* blocks = nullptr);

// The declared body length: 3 boundaries, the fixed 87 bytes of delimiters
// and the request-id part, the part header and the content.
inline uint64_t UploadBodyLength(size_t boundary, size_t partHeader, uint64_t content) {
    return 3 * boundary + 87 + partHeader + content;
}

// The answer "200,'null','TOKEN'": the token; nullopt when the answer has a
// different shape. Throws AuthExpired when it says the token expired.
// Lone LFs are first turned into CR LF.
struct UploadAnswer {
    std::optional<std::string> token;
    std::string text;  // the normalised answer
};
UploadAnswer ParseUploadAnswer(std::string_view answer);

// What becomes of content that could not be uploaded, given the reason; by
// default it is saved at once (SaveFailedUpload in the log directory).
using FailedUploadKeeper = std::function<void(const std::string& reason)>;

// One upload on `connection` with `authToken`. A connection reset is tried
// again on a new connection (kResetRetries times). Returns the token, or
// nullopt when the server refuses it or it cannot be sent (logged, the
// content kept where the failure says so). Throws AuthExpired, and
// RpcException for a transport failure that the retries did not overcome.
std::optional<std::string> Upload(RpcConnection& connection, const std::string& authToken, ByteStream& content,
                                  uint64_t size, const std::string* partHeader = nullptr,
                                  const FailedUploadKeeper& keepFailed = {});

// Writes `size` bytes of `content` to "upload_request<time>.txt" in
// `logDirectory`; false when not every byte could be copied.
bool SaveFailedUpload(ByteStream& content, uint64_t size, const std::string& reason, const std::string& logDirectory);

}  // namespace Talvex::Rpc
