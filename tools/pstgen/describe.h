// Fixture descriptions: a JSON document describing folders and items, turned
// into an in-memory store that the writer then writes as a PST file.
//
//   {"store": {"name": "Fixture", "encryption": "none|compressible|high", "format": "unicode|ansi"},
//    "folders": [{"name": "Inbox", "class": "IPF.Note",
//                 "folders": [...], "items": [...], "associated": [...]}]}
//
// Top-level folders live below the IPM subtree, next to the standard folders
// (an entry naming an existing folder adds to it). An item is a mail:
//   subject, body, html, class, read (default true), from {name, email},
//   to / cc / bcc [{name, email, props}], sent / received (ISO-8601 UTC),
//   props {"0x0037001F": value}, named [{guid, lid | name, type, value}],
//   attachments [{name, mime, text | hex | base64 | file | message, props}],
//   categories ["..."], flag "Follow up", rtf "{\\rtf1..." | {"from": "body"|"html"},
//   contact {displayName, givenName, surname, company, email, businessPhone, ...,
//            picture {hex|base64|file}}, distlist {name, members [{name, email}]},
//   task {status 0..4, percentComplete 0..1, start, due}.
// Values follow the tag's type: strings; integers; booleans; times as
// "2026-01-02T03:04:05Z"; binaries as {"hex"|"base64"|"text": ...}; arrays
// for multi-valued types.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/mapi/memory_store.h"
#include "tools/pstgen/pst_writer.h"

namespace Talvex::PstGen {

// A description that cannot be used; `path` is the JSON pointer of the first
// offending value.
struct DescribeError : std::runtime_error {
    DescribeError(const std::string& path, const std::string& what) : std::runtime_error(path + ": " + what), path(path) {}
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
