// Fixture descriptions: a JSON document describing folders and items, turned
// into an in-memory store that the writer then writes as a PST file.
//
//   {"store": {"name": "Fixture", "encryption": "none|compressible|high", "format": "unicode|ansi"},
//    "folders": [{"name": "Inbox", "class": "IPF.Note",
//                 "folders": [...], "items": [...], "associated": [...]}]}
//
// Every member of an item, address, attachment and item kind is listed with
// examples in DESCRIPTION.md next to this file.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {

// A description that cannot be used; `path` is the JSON pointer of the first
// offending value.
struct DescribeError : std::runtime_error {
    DescribeError(const std::string& path, const std::string& what)
        : std::runtime_error(path + ": " + what), path(path) {}
    std::string path;
};

struct Described {
    Platform::Mapi::MemoryStore store;
    WriteOptions options;
};

// Parses `json`; relative attachment files are read from `baseDir`.
// Throws DescribeError.
Described Describe(const std::string& json, const std::string& baseDir);

}  // namespace Talvex::PstGen
