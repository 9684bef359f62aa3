/*
 * Drives one libcurl easy handle per Connection. The constructor sets everything fixed, and
 * Perform points the handle at a Transfer on its own stack, runs the request, then clears those
 * pointers again. The callbacks share that Transfer: OnSend pulls the body from the BodySource and
 * counts bytes, OnSeek allows a rewind only before anything was sent, and OnReceive stores the
 * answer up to a limit. Post wraps a string as a BodySource, while PostStream passes the caller's.
 */
#include "platform/http/connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>

namespace Talvex::Http {
namespace {

// The most the client is handed per write call of a streamed body.
constexpr long kUploadChunk = 65536;

// curl_global_init must run once before any handle exists. call_once makes the first Connection on
// any thread do it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// failure keeps an exception thrown by the body source. It cannot propagate through libcurl's C
// frames, so Perform rethrows it after the transfer.
struct Transfer {
    const BodySource* source = nullptr;
    uint64_t sent = 0;
    std::exception_ptr failure;
    Response response;
    size_t maxResponseBytes = SIZE_MAX;
};

size_t OnReceive(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string& body = t->response.body;
    // Keeps reading past the limit so that the response ends normally and the connection can be
    // reused; the excess is dropped. Example: limit 10, body 8, chunk 5 gives room 2, so 2 bytes
    // are appended and truncated is set.
    const size_t room = t->maxResponseBytes - std::min(body.size(), t->maxResponseBytes);
    body.append(data, std::min(n, room));
    if (n > room) t->response.truncated = true;
    return n;
}

size_t OnSend(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        const size_t n = (*t->source)(buffer, size * count);
        t->sent += n;
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// A kept-alive connection found dead on reuse makes libcurl resend from the
// start. That is allowed only while nothing of the body went out: a request
// the server may have acted on is never sent twice.
int OnSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    return offset == 0 && origin == SEEK_SET && t->sent == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

std::string UrlHost(const std::string& host) {
    // A colon means an IPv6 literal, which a URL needs in brackets: "::1" becomes "[::1]", and
    // "[::1]" or "host" stays as it is.
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

}  // namespace

// What stays the same for every request of the connection is set once: an
// import sends thousands of small requests, and setting it all again, URL
// included, was a measurable share of each.
Connection::Connection(ConnectionOptions options) : options_(std::move(options)) {
    GlobalInit();
    curl_ = curl_easy_init();
    auto* curl = static_cast<CURL*>(curl_);
    // The object still exists with a null handle, and each Perform then throws kInternalError.
    if (!curl) return;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // No signals are used for timeouts, which matters in a process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Set once because every request this class sends is a POST whose body comes from OnSend.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnSend);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnReceive);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Aborts when fewer than 1 byte per second moves for readTimeoutMs in whole seconds, rounded
    // down with a floor of 1. For example, 120000 gives 120 s and 1500 gives 1 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, options_.readTimeoutMs / 1000));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options_.acceptInvalidCert ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options_.acceptInvalidCert ? 0L : 2L);
}

Connection::~Connection() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

Response Connection::Post(std::string_view path, const std::vector<std::string>& headers, std::string_view body,
                          size_t maxResponseBytes) {
    size_t offset = 0;
    // Copies the next slice of `body` and returns 0 once offset reaches its end. The view stays
    // valid because Perform finishes before Post returns.
    BodySource source = [&](char* buffer, size_t capacity) {
        const size_t n = std::min(capacity, body.size() - offset);
        std::copy_n(body.data() + offset, n, buffer);
        offset += n;
        return n;
    };
    return Perform(path, headers, body.size(), source, maxResponseBytes);
}

Response Connection::PostStream(std::string_view path, const std::vector<std::string>& headers, uint64_t contentLength,
                                const BodySource& source, size_t maxResponseBytes) {
    return Perform(path, headers, contentLength, source, maxResponseBytes);
}

Response Connection::Perform(std::string_view path, const std::vector<std::string>& headers, uint64_t contentLength,
                             const BodySource& source, size_t maxResponseBytes) {
    auto* curl = static_cast<CURL*>(curl_);
    if (!curl) throw TransportError(kInternalError, "the HTTP client could not be initialised");
    // urlPath_ starts empty, so the first call always sets the URL. libcurl copies the string, so
    // the local url may go out of scope.
    if (path != urlPath_) {
        const std::string url = (options_.useTls ? "https://" : "http://") + UrlHost(options_.host) + ":" +
                                std::to_string(options_.port) + std::string(path);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        urlPath_ = path;
    }
    Transfer transfer;
    transfer.source = &source;
    transfer.maxResponseBytes = maxResponseBytes;

    curl_slist* headerList = nullptr;
    for (const std::string& h : headers) headerList = curl_slist_append(headerList, h.c_str());
    // The body follows the headers at once; no interim 100 answer is awaited.
    headerList = curl_slist_append(headerList, "Expect:");

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    // A known length makes libcurl send Content-Length instead of chunked encoding. The source
    // must deliver exactly that many bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(contentLength));
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(curl);
    // Nothing the handle keeps may point into this call's frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(headerList);
    // The source's own exception comes first, because the curl code would then only say the
    // callback aborted.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (rc != CURLE_OK) throw TransportErrorOfTransfer(rc, errorText);
    // The status stays 0 if no response code was received.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    const char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) transfer.response.contentType = type;
    return std::move(transfer.response);
}

}  // namespace Talvex::Http
