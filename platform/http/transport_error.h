// Transport failures keep the error numbers of the Windows HTTP client the
// program was designed around (12029 cannot connect, 12002 timeout, ...), so
// messages, logs and catalog keys stay the same whatever library carries the
// bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Talvex::Http {

enum TransportErrorNumber : uint32_t {
    kTimeout = 12002,
    kInternalError = 12004,
    kInvalidUrl = 12005,
    kUnrecognizedScheme = 12006,
    kNameNotResolved = 12007,
    kOperationCancelled = 12017,
    kCannotConnect = 12029,
    kConnectionError = 12030,
    kInvalidServerResponse = 12152,
    kSecureFailure = 12175,
};

// The transport number for a libcurl result code; codes without a
// counterpart keep their own (small) number.
uint32_t TransportErrorFromCurl(int curlCode);

class TransportError : public std::runtime_error {
public:
    TransportError(uint32_t number, const std::string& detail) : std::runtime_error(detail), number_(number) {}
    uint32_t Number() const { return number_; }

private:
    uint32_t number_;
};

// The error of a failed transfer to a URL this program made itself, with
// libcurl's own words (`errorText`, may be empty) as the detail. Such a URL
// always names http or https, so "unsupported protocol" can only mean that
// the server answered with something that is not HTTP (libcurl reads bytes
// without a status line as HTTP/0.9 and refuses them with that code).
TransportError TransportErrorOfTransfer(int curlCode, const char* errorText);

}  // namespace Talvex::Http
