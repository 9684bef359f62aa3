/*
 * Each Fetch builds a fresh libcurl handle for a single GET with no redirects, a total deadline
 * and the same certificate rule as Connection. The body goes into a Sink capped at
 * limits.maxBytes. unique_ptr frees the handle on every path, including the throws.
 */
#include "platform/http/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace Talvex::Http {
namespace {

struct Sink {
    Response response;
    size_t maxBytes = 0;
};

// Returning less than was handed over makes libcurl stop at once
// (CURLE_WRITE_ERROR), so the rest of an oversized page is never read.
size_t OnReceive(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Example: maxBytes 10, body 8, chunk 5 gives room 2, so 2 bytes are kept and 0 is returned to
    // stop the transfer.
    const size_t room = sink->maxBytes - std::min(sink->response.body.size(), sink->maxBytes);
    sink->response.body.append(data, std::min(n, room));
    if (n > room) {
        sink->response.truncated = true;
        return 0;
    }
    return n;
}

std::string Url(const ConnectionOptions& options, const std::string& path) {
    // An unbracketed colon marks an IPv6 literal, which a URL needs in brackets.
    const bool ipv6 = options.host.find(':') != std::string::npos && options.host.front() != '[';
    const std::string host = ipv6 ? "[" + options.host + "]" : options.host;
    return (options.useTls ? "https://" : "http://") + host + ":" + std::to_string(options.port) + path;
}

}  // namespace

Response Fetch(const ConnectionOptions& options, const std::string& path, const FetchLimits& limits) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    CURL* curl = handle.get();
    if (!curl) throw TransportError(kInternalError, "the HTTP client could not be initialised");
    const std::string url = Url(options, path);
    Sink sink;
    sink.maxBytes = limits.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect could lead anywhere; the page is read where it was asked for.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    // The connect phase never gets longer than the whole deadline: with the defaults, 900000 and
    // 10000 give 10000.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(options.timeoutMs, limits.totalTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.acceptInvalidCert ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.acceptInvalidCert ? 0L : 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnReceive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(curl);
    // A write error with truncated set is the size cap stopping the transfer, not a failure. Any
    // other error, including a write error without it, throws.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.response.truncated))
        throw TransportErrorOfTransfer(rc, errorText);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &sink.response.status);
    return std::move(sink.response);
}

}  // namespace Talvex::Http
