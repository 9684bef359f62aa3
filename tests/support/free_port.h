// A loopback port for a server a test starts, or for a connection that must
// be refused.
#pragma once

#include <cstdint>

namespace Talvex::TestSupport {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's
// pick for an ephemeral bind); 0 when none could be had.
uint16_t FreeTcpPort();

}  // namespace Talvex::TestSupport
