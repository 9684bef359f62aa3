// Runs readpst and pffexport on a file and collects what they wrote, item by
// item, as digests that can be compared with the same tool's output for the
// undamaged file: the recovery benchmark's view of the peers.
#pragma once

#include <map>
#include <string>

namespace Talvex::PstBench {

struct PeerRun {
    bool crashed = false;  // killed by a signal, or stopped after the time limit
    std::string how;       // "signal 11", "timeout"
    int exitCode = 0;
    // Digest (the item's whole output, normalised) -> how many items have it.
    std::map<std::string, size_t> items;
    size_t ItemCount() const;
};

enum class Peer { Readpst, Pffexport };
const char* PeerName(Peer peer);

// Exports `pst` with the peer into a fresh directory below `scratch` and
// reads back its items; the directory is removed afterwards.
PeerRun RunPeer(Peer peer, const std::string& pst, const std::string& scratch, int timeoutSeconds);

}  // namespace Talvex::PstBench
