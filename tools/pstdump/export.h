// pstdump --export: one item of a PST written as the importer would see it.
// The .eml is the MIME text qvr-import uploads, made by the same conversion
// on the same kind of session (a temporary profile naming the PST); the .msg
// is the Outlook message file the importer writes for a failed item. A
// support engineer can so look at exactly what the server was sent.
#pragma once

#include <cstdint>
#include <string>

namespace Talvex::PstDump {

// Writes `base`.eml and `base`.msg (mode 0600, never over an existing file);
// returns "" or what went wrong. The temporary profile and settings live in
// a private directory under $TMPDIR that is removed afterwards, so the
// user's own settings and profiles are neither read nor changed.
std::string ExportItem(const std::string& pstPath, uint32_t nid, const std::string& base);

}  // namespace Talvex::PstDump
