// Writes small PST files for the tests: ANSI, Unicode and 4K-page variants,
// any encryption, with property and table contexts built from plain values.
// Real files cover what Outlook writes; these cover the variants no sample
// file has, and give the fuzzer small seeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pst/pst.h"

namespace Talvex::PstTest {

using Bytes = std::vector<uint8_t>;
using Pst::CryptMethod;
using Pst::FileFormat;
using Pst::Nid;
using Pst::PropType;

// A node: data split into the given blocks (more than one -> a data tree),
// and its subnodes.
struct BNode {
    Nid nid = 0;
    Nid parent = 0;
    std::vector<Bytes> blocks;
    std::vector<BNode> subnodes;
};

struct BProp {
    uint16_t id;
    PropType type;
    Bytes value;           // as stored: fixed types little-endian, strings encoded
    bool subnode = false;  // store the value in a subnode instead of the heap
};

struct BTable {
    std::vector<uint32_t> tags;  // besides the row id / row version columns
    struct Row {
        uint32_t id;
        std::vector<std::optional<Bytes>> cells;  // one per tag; nullopt = no value
    };
    std::vector<Row> rows;
    bool rowsInSubnode = false;  // row matrix in a subnode (spread over blocks)
};

struct BuildOptions {
    FileFormat format = FileFormat::Unicode;
    CryptMethod crypt = CryptMethod::Permute;
    bool compress = false;  // 4K pages only: deflate data blocks
    size_t maxBlock = 0;    // split node data into blocks of this size (0 = format maximum)
};

// Encoders for values.
Bytes Utf16(const std::string& ascii);
Bytes Le(uint64_t v, size_t n);
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A property context node (with its large values as subnodes).
BNode PropertyNode(Nid nid, Nid parent, std::vector<BProp> props, const BuildOptions& o);
// A table context node.
BNode TableNode(Nid nid, const BTable& table, const BuildOptions& o);

// The whole file.
Bytes BuildPst(std::vector<BNode> nodes, const BuildOptions& o);

// A minimal store (up to 400 messages): store PC (record key, name, top folder), root folder,
// top folder "Top of Personal Folders" with one subfolder "Inbox" holding
// the given messages (class, subject) with one recipient and one attachment
// each. Subjects go in as String8 in `codePage` for ANSI files.
struct SimpleMessage {
    std::string messageClass;
    Bytes subject;  // already encoded for the file (UTF-16LE or code-page bytes)
    std::string attachmentName;
    Bytes attachmentData;
};
// With `unlistLast` the last message's node is written but its folder's
// contents table does not list it.
Bytes BuildSimpleStore(const std::vector<SimpleMessage>& messages, const BuildOptions& o, uint32_t codePage = 1252,
                       bool unlistLast = false);

// Fix-ups for corrupted copies of real files.
void FixPageCrc(Bytes& file, uint64_t ib, FileFormat f);
void FixBlockCrc(Bytes& file, uint64_t ib, uint32_t cb, FileFormat f);
void FixHeaderCrc(Bytes& file, FileFormat f);

}  // namespace Talvex::PstTest
