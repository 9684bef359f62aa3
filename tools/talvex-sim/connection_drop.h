#pragma once
// Drops the TCP connection that carries a request, so that the client sees
// the server vanish in the middle of its request.
namespace Talvex::Sim {

// The connection is found by its two ports among this process's sockets.
// True when a socket was found and shut down.
bool DropConnection(int localPort, int remotePort);

}  // namespace Talvex::Sim
