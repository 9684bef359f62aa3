/*
 * Reads major, minor and micro numbers from a version string and picks the batch item attribute by
 * version.
 */
#include "rpc/server_version.h"

#include <charconv>

namespace Talvex::Rpc {
namespace {

int LeadingNumber(std::string_view part) {
    int value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    return value;
}

}  // namespace

ServerVersion ParseServerVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    // Only three parts are read; in "7.2" micro stays 0, and a part such as "x" reads as 0.
    for (int& part : parts) {
        const size_t dot = text.find('.');
        part = LeadingNumber(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

const char* RequestIdAttribute(std::string_view version) {
    double number = 0;
    // Parsing stops at the second dot, so "5.0.1" reads as 5.0 and "4.10" as 4.1; text without a
    // leading number leaves 0, giving "id".
    std::from_chars(version.data(), version.data() + version.size(), number, std::chars_format::fixed);
    return number >= 5.0 ? "requestId" : "id";
}

}  // namespace Talvex::Rpc
