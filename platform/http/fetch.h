// One plain GET of a page from a host that is not trusted to behave: the
// body is cut off at a size limit and the whole exchange at a deadline, so a
// page that never ends or trickles one byte at a time cannot hold the caller.
// Used for pages read once (the server's download page), not for the SOAP
// traffic, which keeps its connection in Connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/connection.h"

namespace Talvex::Http {

struct FetchLimits {
    size_t maxBytes = 1024 * 1024;  // more than this ends the transfer (Response::truncated)
    long totalTimeoutMs = 10000;    // connect, send and receive together
};

// GETs `path` from options.host:options.port. Throws TransportError for a
// failed connection, send or receive, and for the deadline; a body longer
// than the limit is not an error: its start comes back marked truncated.
Response Fetch(const ConnectionOptions& options, const std::string& path, const FetchLimits& limits = {});

}  // namespace Talvex::Http
