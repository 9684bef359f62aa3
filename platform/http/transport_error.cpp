/*
 * Maps libcurl result codes onto the fixed transport numbers. TransportErrorOfTransfer builds the
 * exception, with libcurl's error buffer as the detail when it holds text and curl_easy_strerror
 * otherwise.
 */
#include "platform/http/transport_error.h"

#include <curl/curl.h>

namespace Talvex::Http {

uint32_t TransportErrorFromCurl(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_CONNECT: return kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kNameNotResolved;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    // Certificate, handshake and TLS engine failures all report as one secure-channel failure.
    case CURLE_SSL_SHUTDOWN_FAILED: return kSecureFailure;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND: return kConnectionError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return kInvalidServerResponse;
    case CURLE_URL_MALFORMAT: return kInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return kUnrecognizedScheme;
    // libcurl gives CURLE_ABORTED_BY_CALLBACK when a read callback returns CURL_READFUNC_ABORT, as
    // OnSend does when the body source throws.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR: return kOperationCancelled;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT: return kInternalError;
    // libcurl codes are small numbers, so an unmapped one passes through without matching any of
    // the 12000-range numbers.
    default: return static_cast<uint32_t>(curlCode);
    }
}

TransportError TransportErrorOfTransfer(int curlCode, const char* errorText) {
    const auto code = static_cast<CURLcode>(curlCode);
    std::string detail = errorText && errorText[0] ? errorText : curl_easy_strerror(code);
    // The URL is always http or https here, so this code is reported as an invalid response rather
    // than an unrecognised scheme.
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return TransportError(kInvalidServerResponse, "the server's answer is not HTTP (" + detail + ")");
    return TransportError(TransportErrorFromCurl(curlCode), detail);
}

}  // namespace Talvex::Http
