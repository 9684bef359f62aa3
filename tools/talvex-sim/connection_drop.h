#pragma once
// Drops the TCP connection that carries a request, so that the client sees
// the server vanish in the middle of its request.
#include <string>

namespace Talvex::Sim {

// The connection is found by its two ports among this process's sockets.
// True when a socket was found and shut down.
bool DropConnection(int localPort, int remotePort);

// Writes `bytes` straight onto the connection, past the HTTP library, and
// closes it: a peer that is not an HTTP server at all.
bool WriteAndClose(int localPort, int remotePort, const std::string& bytes);

}  // namespace Talvex::Sim
