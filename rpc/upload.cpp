/*
 * Sends one multipart/form-data upload and reads its token from the answer. Upload first copies
 * the content into a temporary stream with CopyInBlocks and fixes the declared length from that
 * copy. Each attempt then rewinds the copy, and an UploadBody streams the preamble, content and
 * closing delimiter to PostStream. UploadBodyLength has to equal, byte for byte, what UploadBody
 * produces. Content whose upload failed goes to a FailedUploadKeeper, which by default saves it at
 * once.
 */
#include "rpc/upload.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/exceptions.h"
#include "core/import_log.h"
#include "core/log.h"
#include "rpc/rpc_connection.h"

namespace Talvex::Rpc {
namespace {

// 64 symbols, so a 6-bit slice indexes it directly; the time digits use only the first 36.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$%";

std::atomic<uint32_t> gUploadCounter{0};

// The C library generator of the platform the boundaries were first made
// on: 15-bit results, so every fourth random character is '0'.
class BoundaryRandom {
public:
    explicit BoundaryRandom(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        // Bits 16 to 30 of the state come out, so every result is below 32768.
        state_ = state_ * 214013u + 2531011u;
        return (state_ >> 16) & 0x7FFFu;
    }

private:
    uint32_t state_;
};

// Thrown when the copy gives fewer bytes than its size, a read fails, or the copy cannot be
// rewound; Upload then keeps the content and returns nullopt.
struct ContentShortfall {};

// Produces the multipart body: preamble, content from the temporary copy,
// closing delimiter. Bodies up to 1 MiB are assembled whole; larger ones go
// through one 1 MiB buffer, filled block by block.
class UploadBody {
public:
    UploadBody(std::string preamble, std::string closing, TempStream& content, uint64_t contentSize)
        : closing_(std::move(closing)), content_(content), left_(contentSize) {
        buffer_ = std::move(preamble);
        buffer_.reserve(kUploadBlock);
        FillContent();
        if (left_ == 0 && buffer_.size() + closing_.size() <= kUploadBlock) {
            buffer_ += closing_;
            closingQueued_ = true;
        }
    }

    size_t Produce(char* out, size_t capacity) {
        // Once the closing delimiter has been handed out, Refill leaves the buffer empty and n is
        // 0, which ends the stream.
        if (position_ == buffer_.size()) Refill();
        const size_t n = std::min(capacity, buffer_.size() - position_);
        std::copy_n(buffer_.data() + position_, n, out);
        position_ += n;
        // Counts bytes across every refill; Upload logs it and decides from it whether a failed
        // send is kept.
        produced_ += n;
        return n;
    }
    uint64_t Produced() const { return produced_; }

private:
    void FillContent() {
        while (left_ > 0 && buffer_.size() < kUploadBlock) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kUploadBlock - buffer_.size()));
            const size_t at = buffer_.size();
            buffer_.resize(at + want);
            const size_t got = content_.Read(buffer_.data() + at, want);
            // A read of zero or SIZE_MAX before left_ reaches 0 means the copy is shorter than
            // declared; a short read just loops for the rest.
            if (got == 0 || got == SIZE_MAX) throw ContentShortfall();
            buffer_.resize(at + got);
            left_ -= got;
        }
    }
    void Refill() {
        buffer_.clear();
        position_ = 0;
        if (left_ > 0) {
            FillContent();
        } else if (!closingQueued_) {
            buffer_ = closing_;
            closingQueued_ = true;
        }
    }

    std::string closing_;
    TempStream& content_;
    uint64_t left_;
    std::string buffer_;
    size_t position_ = 0;
    uint64_t produced_ = 0;
    bool closingQueued_ = false;
};

std::string NormalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\nb\r\nc" becomes "a\r\nb\r\nc"; a lone CR stays as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The names come from the stored item: a quote or a line break in one would
// end the quoted value or the header line and let the name write the rest of
// the part's header. Such characters become "_".
std::string HeaderSafe(std::string_view text) {
    std::string safe(text);
    for (char& c : safe)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return safe;
}

}  // namespace

// For "a.txt", "text" and "plain", name and filename are both "a.txt", followed by "Content-Type:
// text/plain" and the blank line that ends the part header.
std::string AttachmentPartHeader(std::string_view fileName, std::string_view type, std::string_view subtype) {
    const std::string name = HeaderSafe(fileName);
    std::string h = "Content-Disposition: form-data; name=\"";
    h.append(name).append("\"; filename=\"").append(name).append("\"\r\n");
    h.append("Content-Type: ").append(HeaderSafe(type)).append("/").append(HeaderSafe(subtype)).append("\r\n\r\n");
    return h;
}

uint32_t NextUploadSeed() { return ++gUploadCounter; }

std::string MakeBoundary(std::time_t now, uint32_t seed) {
    std::string b = "--B-";
    // "--B-", two fixed symbols and "=_" take 8 characters; 4 time digits and 16 random ones bring
    // the boundary to 28.
    b += kAlphabet[0];
    b += kAlphabet[0];
    b += "=_";
    uint64_t t = static_cast<uint64_t>(now);
    // The time is written in base 36, least significant digit first: a time of 37 seconds gives
    // "1100".
    for (int k = 0; k < 4; ++k, t /= 36) b += kAlphabet[t % 36];
    BoundaryRandom random(seed);
    for (int group = 0; group < 4; ++group) {
        const uint32_t r = random.Next();
        // Of each 15-bit result, bits 0-11 give two full symbols. Bits 12-17 hold only three
        // random bits, so the third symbol is one of 0-7, and bits 18-23 are zero.
        for (int shift = 0; shift < 24; shift += 6) b += kAlphabet[(r >> shift) & 63];
    }
    return b;
}

bool CopyInBlocks(ByteStream& in, TempStream& out, std::vector<size_t>* blocks) {
    if (!in.Rewind()) return false;
    std::unique_ptr<char[]> buffer(new char[kUploadBlock]);
    size_t carried = 0;  // a CR held back from the previous full block
    for (;;) {
        size_t filled = carried;
        while (filled < kUploadBlock) {
            const size_t n = in.Read(buffer.get() + filled, kUploadBlock - filled);
            if (n == SIZE_MAX) return false;
            if (n == 0) break;
            filled += n;
        }
        carried = 0;
        // A full 1048576-byte block ending in CR writes 1048575 bytes, and the next block starts
        // with that CR.
        if (filled == kUploadBlock && buffer[filled - 1] == '\r') {
            carried = 1;
            --filled;
        }
        if (filled == 0) return true;
        if (!out.Write(buffer.get(), filled)) return false;
        if (blocks) blocks->push_back(filled);
        // A short block ends the copy; after a carried CR one more pass runs, writing the CR alone
        // if no bytes follow.
        if (carried) buffer[0] = '\r';
        else if (filled < kUploadBlock) return true;
    }
}

UploadAnswer ParseUploadAnswer(std::string_view raw) {
    UploadAnswer answer{std::nullopt, NormalizeLineEnds(raw)};
    const std::string& text = answer.text;
    const size_t first = text.find(',');
    // The token is the third comma-separated field; the status before the first comma is not read.
    const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos) {
        if (text.find("authtoken expired") != std::string::npos)
            throw TalvexServiceException::AuthExpired("DoFileUpload:authtoken expired");
        return answer;
    }
    // Skips the comma and the opening quote. In "200,'null','abc'" the second comma is at 10, so
    // the token runs from 12 up to the quote at 15, giving "abc". A missing closing quote takes
    // the rest of the text, and an empty field gives no token.
    const size_t begin = std::min(second + 2, text.size());
    const size_t end = std::min(text.find('\'', begin), text.size());
    if (end > begin) answer.token = text.substr(begin, end - begin);
    return answer;
}

std::optional<std::string> Upload(RpcConnection& connection, const std::string& authToken, ByteStream& content,
                                  uint64_t size, const std::string* partHeader, const FailedUploadKeeper& keepFailed) {
    if (authToken.empty()) {
        LogMessage("DoFileUpload NULL authtoken.  Make sure the domain name exists.");
        return std::nullopt;
    }
    const std::string logDirectory = DumpDirectory(connection.Params());
    // The default keeper saves at once on this thread; UploadPool passes one that only records the
    // reason.
    const FailedUploadKeeper keep = keepFailed ? keepFailed : [&](const std::string& reason) {
        SaveFailedUpload(content, size, reason, logDirectory);
    };
    const std::string boundary = MakeBoundary(std::time(nullptr), NextUploadSeed());
    const std::string header = partHeader ? *partHeader : std::string(kDefaultPartHeader);

    TempStream copy;
    if (!CopyInBlocks(content, copy) || !copy.Rewind()) {
        LogMessage("DoFileUpload Error: NormalizeOutgoingMime Failed.");
        return std::nullopt;
    }
    // The copy's size, not `size`, sets the declared length; `size` only bounds what a keeper
    // saves.
    const uint64_t contentLength = copy.Size();
    // With a 28-character boundary this is 84 + 87 + header + content, where 87 is 16 bytes of
    // delimiters plus the 71-byte request-id part built below.
    const uint64_t total = UploadBodyLength(boundary.size(), header.size(), contentLength);
    const char* cookie = connection.AdministratorNamespaces() ? "TX_ADMIN_AUTH_TOKEN" : "TX_AUTH_TOKEN";
    const std::vector<std::string> headers = {Format("Cookie: %s=%s", cookie, authToken),
                                              Format("Content-Type: multipart/form-data; boundary=%s", boundary)};

    Http::Response response;
    // An unused upload costs the server nothing, so a reset connection is
    // always worth another try with the same content on a new connection.
    for (int retry = 0;; ++retry) {
        // A new body is built for each attempt over the rewound copy, so a resend starts from the
        // preamble with its count at 0.
        std::optional<UploadBody> body;
        try {
            if (!copy.Rewind()) throw ContentShortfall();
            body.emplace(Format("--%s\r\n%s--%s\r\n%s", boundary, kRequestIdPart, boundary, header),
                         Format("\r\n--%s--\r\n", boundary), copy, contentLength);
            response = connection.Http().PostStream(
                kUploadPath, headers, total, [&](char* out, size_t capacity) { return body->Produce(out, capacity); },
                kUploadBlock);
            break;
        } catch (const ContentShortfall&) {
            keep("DoFileUpload:WriteToHttp (inner) Failed.");
            return std::nullopt;
        } catch (const Http::TransportError& e) {
            const uint64_t produced = body ? body->Produced() : 0;
            LogMessage("DoFileUpload Error: %s (%u) after %s of %s bytes", e.what(), e.Number(),
                       std::to_string(produced), std::to_string(total));
            // Unlike Send, a reset is retried without any replay-safe flag.
            if (IsConnectionReset(e.Number()) && retry < kResetRetries) {
                LogMessage("**INFO** The upload's connection was reset; uploading again (%d of %d)", retry + 1,
                           kResetRetries);
                PauseBeforeRetry(retry);
                continue;
            }
            // Nothing produced means the failure came before any body byte, so the content is not
            // kept.
            if (produced == 0) {
                LogMessage("DoFileUpload Error: WinHttpSendRequest for headers Failed: (%d)", e.Number());
            } else {
                if (produced < total) LogMessage("DoFileUpload Error: WriteToHttp Failed");
                keep("DoFileUpload:WriteToHttp failed");
            }
            throw RpcException(e.Number(), e.Number() == Http::kInvalidServerResponse ? e.what() : "");
        }
    }
    // A truncated answer returns nullopt without keeping the content.
    if (response.truncated) return std::nullopt;

    UploadAnswer answer = ParseUploadAnswer(response.body);
    if (!answer.token) {
        keep("DoFileUpload Failed");
        LogMessage("HTTP Response: %s ", answer.text);
    }
    return answer.token;
}

bool SaveFailedUpload(ByteStream& content, uint64_t size, const std::string& reason, const std::string& logDirectory) {
    if (logDirectory.empty()) return false;
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const std::string stem =
        Format("%s/upload_request%02d%02d%d_%02d%02d%02d%03d", logDirectory, local.tm_mon + 1, local.tm_mday,
               local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    // Uploads on several connections can fail within one millisecond: a
    // second file of that time gets a number rather than replacing the first.
    static std::mutex naming;
    // The lock is held through CopyToFile, so another thread cannot take the same free name before
    // this file exists.
    std::lock_guard lock(naming);
    std::string path = stem + ".txt";
    for (int n = 2; std::filesystem::exists(path); ++n) path = Format("%s-%d.txt", stem, n);
    LogMessage("%s: Request file is: %s", reason, path);

    return CopyToFile(content, size, path);
}

}  // namespace Talvex::Rpc
