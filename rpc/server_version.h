// What the server's version string decides on the client side.
#pragma once

#include <string_view>

namespace Talvex::Rpc {

struct ServerVersion {
    int major = 0;
    int minor = 0;
    int micro = 0;
};

// "8.0.5_GA_5839" -> 8, 0, 5: each dot-separated part read as a decimal
// integer from its leading digits; missing parts are 0.
ServerVersion ParseServerVersion(std::string_view text);

// Servers from 5.0 on tag batch items with `requestId`, older ones with `id`;
// the version is read as a decimal number.
const char* RequestIdAttribute(std::string_view version);

}  // namespace Talvex::Rpc
