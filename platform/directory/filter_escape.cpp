/*
 * Builds the escaped copy one byte at a time. Each of the five bytes that are special in a filter
 * becomes a backslash and two lower-case hex digits, and the reserve covers the common case where
 * nothing needs escaping.
 */
#include "platform/directory/filter_escape.h"

namespace Talvex::Directory {

std::string EscapeFilterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '*': out += "\\2a"; break;
        case '(': out += "\\28"; break;
        case ')': out += "\\29"; break;
        case '\\': out += "\\5c"; break;
        case '\0': out += "\\00"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace Talvex::Directory
