/*
 * Finds one of this process's TCP sockets by its local and peer ports, by scanning the descriptors
 * listed in /proc/self/fd. It then works on that socket beneath the HTTP library that serves it:
 * it either shuts the socket down with zero linger, or writes raw bytes onto it and shuts it down.
 * This relies on the Linux /proc file system.
 */
#include "tools/talvex-sim/connection_drop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace Talvex::Sim {
namespace {

// Returns the port in host byte order. Sockets of other address families give -1, so they never
// match a real port.
int PortOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

// The socket of this process connected from `remotePort` to `localPort`; -1 when none.
int FindSocket(int localPort, int remotePort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        struct stat st {};
        // Entries "." and ".." give 0 from atoi, so the fd <= 2 test skips them along with stdin,
        // stdout and stderr.
        if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
        // Both ports must match. Stopping at the first match means a single descriptor is acted
        // on.
        if (PortOf(local) != localPort || PortOf(peer) != remotePort) continue;
        found = fd;
        break;
    }
    closedir(dir);
    return found;
}

}  // namespace

bool DropConnection(int localPort, int remotePort) {
    const int fd = FindSocket(localPort, remotePort);
    if (fd < 0) return false;
    // Linger 0 makes the final close a reset rather than an orderly end.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // The descriptor is shut down, not closed, so its number stays valid for the code that still
    // holds it.
    shutdown(fd, SHUT_RDWR);
    return true;
}

bool WriteAndClose(int localPort, int remotePort, const std::string& bytes) {
    const int fd = FindSocket(localPort, remotePort);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE. A short send loops
        // on; an error or zero ends the loop early, and the result is then false.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_RDWR);
    return done == bytes.size();
}

}  // namespace Talvex::Sim
