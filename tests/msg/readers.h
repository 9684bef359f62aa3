// The independent readers the .msg tests check the files with: olefile (via
// /usr/bin/python3) and msgconvert.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace Talvex::Platform::Msg::Readers {

// Runs a shell command; returns its standard output, `status` gets the exit
// status.
std::string RunCommand(const std::string& command, int& status);

std::string ShellQuote(const std::string& s);

struct OleEntry {
    bool stream = false;
    uint64_t size = 0;
    uint32_t crc = 0;   // CRC-32 (zlib) of the stream bytes
    std::string clsid;  // storages
};

struct OleListing {
    bool ok = false;  // olefile opened the file
    std::string rootClsid;
    std::map<std::string, OleEntry> entries;  // "storage/stream" paths
    // .msg files: property stream path -> tag -> the entry's 8-byte value.
    std::map<std::string, std::map<uint32_t, uint64_t>> properties;
    // The named-property mapping: entry i (id 0x8000 + i) as "{GUID}/lid:N"
    // or "{GUID}/name:text".
    std::vector<std::string> names;
    std::string problems;  // sibling-tree or size problems, empty when none
    std::string error;
};

OleListing ListWithOlefile(const std::string& path);
// Many files in one run of the reader.
std::vector<OleListing> ListWithOlefile(const std::vector<std::string>& paths);

// msgconvert's MIME of each .msg file (all in one directory), summarised by
// mimecheck.py: subject, from, to, cc, text, html, attachments [{name, size,
// crc}], messages [...]. Empty with `error` set when a reader fails.
std::vector<nlohmann::json> ConvertWithMsgconvert(const std::vector<std::string>& paths, std::string& error);

uint32_t Crc32(const std::string& bytes);
// Continues a CRC-32 over more bytes (start with 0).
uint32_t Crc32Append(uint32_t crc, const char* data, size_t size);

// A temporary directory removed with everything in it when the object goes.
class TempDir : public TestSupport::TempDir {
public:
    std::string File(const std::string& name) const { return Path() + "/" + name; }
    // Names of the files in the directory, sorted, each followed by a blank.
    std::string Listing() const;
};

}  // namespace Talvex::Platform::Msg::Readers
