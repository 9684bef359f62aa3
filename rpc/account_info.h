// What GetInfo tells about the authenticated account: administrator rights,
// its name, the server version and the quota left.
#pragma once

#include <cstdint>
#include <string>

#include "core/import_params.h"
#include "rpc/response.h"
#include "rpc/rpc_connection.h"

namespace Talvex::Rpc {

// Sends GetInfoRequest and writes the administrator flags, server version and
// major-above-7 flag into `params` and the account name into `accountName`.
// Returns the answer for further reading (quota).
Response GetInfo(RpcConnection& connection, ImportParams& params, std::string& accountName);

// Reads a GetInfo answer as GetInfo does.
void ApplyAccountInfo(const Response& answer, ImportParams& params, std::string& accountName);

// Bytes left in the mailbox: 0 = no quota (or none reported), -1 = used up.
int64_t QuotaLeft(const Response& answer);

}  // namespace Talvex::Rpc
